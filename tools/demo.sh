#!/usr/bin/env bash
# Fresh machine to running demo: install what is missing, build, run examples/demo.py.
# The windows need an X display (VTK draws through X, also off screen): without one the demo runs
# under a virtual display. Arguments go to the demo (see examples/demo.py --help).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
export PYTHONPATH=build/python
if [ -n "${DISPLAY:-}" ]; then
  exec /usr/bin/python3 examples/demo.py "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" /usr/bin/python3 examples/demo.py "$@"
