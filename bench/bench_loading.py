"""Loading device models: a chain built from its model file, cold (nothing cached) and warm (a
second arm and gripper: model files and meshes come from the core's caches), next to the
reference Python's json_format merely parsing the same two model files.

Run against a build tree:  PYTHONPATH=build/python /usr/bin/python3 bench/bench_loading.py
"""

import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_BUILD = os.environ.get("PELMORA_BUILD_DIR", os.path.join(_ROOT, "build"))
sys.path[:0] = [os.path.join(_BUILD, "python"), os.path.join(_BUILD, "tests", "python")]

from google.protobuf import json_format  # noqa: E402

from harlix.api import dynamics_pb2  # noqa: E402
from pelmora.constants import RESOURCE_PATH  # noqa: E402
from pelmora.dynamics import _Chain  # noqa: E402
import _toolkit_probe as probe  # noqa: E402  (test-only module: clears the caches)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_python import interleaved, report  # noqa: E402

MODELS = ["kinova_description/gen3/7dof/gen3_7dof.pmo",
          "robotiq_description/robotiq_2f_85/robotiq_2f_85.pmo"]
PATHS = [os.path.join(RESOURCE_PATH, m) for m in MODELS]


def load_both():
    chains = []
    for path in PATHS:
        chain = _Chain(mesh_file_path=RESOURCE_PATH)
        chain.load(path)
        chains.append(chain)
    return chains


def cold():
    probe.clear_caches()
    return load_both()


def parse_both():
    messages = []
    for path in PATHS:
        with open(path, encoding="utf-8") as f:
            messages.append(json_format.Parse(f.read(), dynamics_pb2.Chain()))
    return messages


def main():
    load_both()   # modules and VTK classes loaded once
    t_cold, t_ref_cold = interleaved(cold, parse_both, rounds=9)
    t_warm, t_ref = interleaved(load_both, parse_both, rounds=9)
    report("loading arm + gripper (reference: json_format.Parse of the two model files)",
           [("cold: read, parse, meshes, build (unlike work: reference only parses)", t_cold,
             t_ref_cold),
            ("warm: second arm + gripper, cached (unlike work: reference only parses)", t_warm,
             t_ref)])


if __name__ == "__main__":
    main()
