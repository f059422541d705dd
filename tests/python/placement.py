"""Where the frame walk put an element, and the same placement computed independently with numpy."""

import math

import numpy as np


def user_matrix(element):
    """The 4x4 matrix the walk gave the element's actor."""
    m = element._getActor().GetUserMatrix()
    return np.array([[m.GetElement(i, j) for j in range(4)] for i in range(4)])


def pose_matrix(pose):
    """A Pose as a 4x4 matrix, through its own rotation."""
    out = np.eye(4)
    out[:3, :3] = pose.rotation()
    out[:3, 3] = pose.position()
    return out


def rotvec_matrix(rotvec):
    """Rodrigues' formula, without the library's rotation code."""
    v = np.asarray(rotvec, dtype=float)
    angle = np.linalg.norm(v)
    if angle == 0:
        return np.eye(3)
    k = v / angle
    cross = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + math.sin(angle) * cross + (1 - math.cos(angle)) * cross @ cross


def matrix(position, rotvec=(0.0, 0.0, 0.0)):
    """A position and a rotation vector as a 4x4 matrix."""
    out = np.eye(4)
    out[:3, :3] = rotvec_matrix(rotvec)
    out[:3, 3] = position
    return out
