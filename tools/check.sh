#!/usr/bin/env bash
# Fresh machine to every test: install what is missing, build, run the C++ tests, a short fuzz
# run of every decoder of outside input (PELMORA_FUZZ_SECONDS each, several targets at once) and the
# Python tests. Rendering needs an X display, so the tests run under a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir build --output-on-failure -j "$(nproc)"
tools/fuzz.sh "${PELMORA_FUZZ_SECONDS:-60}"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" /usr/bin/python3 -m pytest tests/python
