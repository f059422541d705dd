"""Package-wide constants."""

import os

# Folder of the device model files and their meshes.
RESOURCE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "resources")

# Required endings of file names, compared with the lower-cased name (so written in lower case).
PM_OBJECT_FILE_EXT = ".pmo"
PM_PROJECT_FILE_EXT = ".pmp"
PM_DATA_FILE_EXT = ".pmd"
PM_IMAGE_FILE_EXT = ".png"

# Rotation vectors not longer than this take the z axis instead of being divided by their length.
# Kept tiny: a large value would silently turn small rotations about other axes into rotations
# about z.
SMALL_ANGLE_TOL = 1e-12

# Starts an empty bounding box; finite so that it can be negated and compared with coordinates.
LARGE_FLOAT = 1.0e30
