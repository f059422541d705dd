#!/usr/bin/env bash
# Fresh machine to running demo: install what is missing, build, run the whole cell
# (examples/demo.py). The pictures, project and data file go to the folder given (default
# demo-output/). Without a display the windows render under a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
out=${1:-demo-output}
run=(/usr/bin/python3 examples/demo.py "$out")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
PYTHONPATH=build/python "${run[@]}"
