#!/usr/bin/env bash
# Fresh machine to running demo: install what is missing, build, run examples/demo.py.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
PYTHONPATH=build/python /usr/bin/python3 examples/demo.py
