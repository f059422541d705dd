
	no events