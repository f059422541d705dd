#!/usr/bin/env bash
# Installs the reference libraries, builds in release mode into build-bench/ and runs every
# benchmark of bench/: the Google Benchmark binary (medians of repetitions, run in random
# interleaved order so that ours and its reference share the machine's moods; a benchmark named
# <X>Reference or carrying a /ref argument component is the reference for <X>) and every Python
# script bench/bench_*.py (rows timed by bench_python.interleaved, written through
# bench_python.report). Prints one table, each figure next to its reference measured in the same
# run; also kept as build-bench/bench.md. The tests are built too: some benchmark scripts clear
# caches through the test-only probe module.
#   BENCH_FILTER=<regex>  only the C++ benchmarks matching it
#   BENCH_REPETITIONS=N   repetitions of each C++ benchmark (default 5)
#   BENCH_JOBS=N          build jobs (default 4: the machine is shared)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-bench

tools/setup.sh python3-pykdl python3-opencv python3-pil
mkdir -p "$out"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 \
  "${launcher[@]}" -DPELMORA_BUILD_TESTS=ON -DPELMORA_BUILD_BENCHMARKS=ON >"$out/configure.log" 2>&1 \
  || { cat "$out/configure.log"; exit 1; }
cmake --build "$out" -j "${BENCH_JOBS:-4}"

mkdir -p "$out/results"
load_start=$(cut -d' ' -f1 /proc/loadavg)
rows=$out/results/python_rows.jsonl
: >"$rows"
failed=()
display=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

echo "running the C++ benchmarks ($out/results/cpp.log)"
if ! "${display[@]}" "$out/bench/pelmora_bench" --benchmark_filter="${BENCH_FILTER:-.}" \
    --benchmark_repetitions="${BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/results/cpp.json" --benchmark_out_format=json \
    >"$out/results/cpp.log" 2>&1; then
  failed+=("pelmora_bench")
fi

for script in bench/bench_*.py; do
  name=$(basename "$script" .py)
  echo "running $script ($out/results/$name.log)"
  before=$(wc -l <"$rows")
  if ! PELMORA_BUILD_DIR=$out PELMORA_BENCH_ROWS=$rows PYTHONPATH=$out/python:bench \
      "${display[@]}" /usr/bin/python3 "$script" >"$out/results/$name.log" 2>&1; then
    failed+=("$script")
  elif [ "$(wc -l <"$rows")" -eq "$before" ]; then
    echo "  $script gave the table no rows: report them through bench_python.report" >&2
  fi
done

BENCH_LOAD_START=$load_start /usr/bin/python3 tools/bench_table.py "$out/results/cpp.json" "$rows" | tee "$out/bench.md"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]} (see $out/results/)" >&2
  exit 1
fi
