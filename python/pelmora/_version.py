"""The package version, written into every saved project."""

__version__ = "0.1.0"
