"""pelmora: describe and program a robotic pick-and-place cell from Python.

The classes live in the extension modules (``pelmora.pose``, ``pelmora.conversions``, ...); import
the ones a script uses. Importing the package itself loads nothing else.
"""

from pelmora._version import __version__

__all__ = ["__version__"]
