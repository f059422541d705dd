#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/targets/*.cpp) with clang and the address and
# undefined-behaviour sanitizers into build-fuzz/, then runs every target for SECONDS (default 60),
# several at once. Each target's seeds come from the globs in fuzz/targets/<name>.seeds (copied at
# run time) and from its kept regression inputs in tests/fixtures/fuzz/<name>/. A crash leaves its
# input in build-fuzz/crashes/<name>/ and fails the run; mend it and keep the input as a regression
# case in tests/fixtures/fuzz/<name>/ (the C++ tests replay those). A target whose .seeds file has
# a "pending: <why>" line has a known fault waiting for its owner's mend (its input is kept in
# fuzz/pending/<name>/): it is skipped, loudly, unless FUZZ_TARGETS names it.
#   FUZZ_JOBS=N      targets run at once (default: the number of cores)
#   FUZZ_TARGETS="a b"  only these targets
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz

mkdir -p "$out"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DPython3_EXECUTABLE=/usr/bin/python3 -DPELMORA_BUILD_FUZZERS=ON \
  -DPELMORA_BUILD_TESTS=OFF -DPELMORA_BUILD_BENCHMARKS=OFF >"$out/configure.log" 2>&1 \
  || { cat "$out/configure.log"; exit 1; }
cmake --build "$out" --target fuzzers

# Field names and enum values of every message, in their JSON spellings: a dictionary that lets the
# mutator write keys the uninstrumented protobuf parser accepts.
mkdir -p "$out/dict"
cp fuzz/dicts/*.dict "$out/dict/"
/usr/bin/python3 - proto/harlix/api "$out/dict/json.dict" <<'PY'
import glob, os, re, sys
words = set()
for path in glob.glob(os.path.join(sys.argv[1], "*.proto")):
    text = open(path).read()
    for name in re.findall(r"^\s*(?:repeated\s+|optional\s+)?[\w.<>, ]+\s+(\w+)\s*=\s*\d+", text, re.M):
        words.add(name)
        camel = re.sub(r"_([a-z0-9])", lambda m: m.group(1).upper(), name)
        words.add(camel)
words |= {"true", "false", "null", "NaN", "Infinity", "-Infinity", "1e308", "-0"}
with open(sys.argv[2], "w") as out:
    for i, word in enumerate(sorted(words)):
        out.write(f'w{i}="\\"{word}\\""\n' if not word[0].isdigit() and word not in
                  {"true", "false", "null"} else f'w{i}="{word}"\n')
    out.write('s0=":"\ns1="{"\ns2="}"\ns3="["\ns4="]"\ns5=","\n')
    # What lenient parsers take and the strict front must refuse.
    out.write('t0=",]"\nt1=",}"\nt2="\'"\nt3="[["\nt4="null,"\nt5="1."\nt6=".5"\n'
              't7="\\\\u0061"\nt8="\\\\ud83d\\\\ude00"\nt9="\\\\/"\n')
PY

shopt -s globstar nullglob
targets=${FUZZ_TARGETS:-}
if [ -z "$targets" ]; then
  for binary in "$out"/fuzz/fuzz_*; do
    name=${binary##*/fuzz_}
    pending=$(sed -n 's/^pending: *//p' "fuzz/targets/$name.seeds" 2>/dev/null || true)
    if [ -n "$pending" ]; then
      echo "fuzz $name: SKIPPED, known fault pending: $pending"
      continue
    fi
    targets+=" $name"
  done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local name=$1
  local corpus=$out/corpus/$name seeds=$out/seeds/$name crashes=$out/crashes/$name
  local kept=tests/fixtures/fuzz/$name
  rm -rf "$seeds" && mkdir -p "$corpus" "$seeds" "$crashes"
  local args=() dirs=("$corpus" "$seeds") line
  [ -d "$kept" ] && dirs+=("$kept")
  if [ -f "fuzz/targets/$name.seeds" ]; then
    while IFS= read -r line; do
      [ -z "$line" ] && continue
      case $line in
        dict:*) args+=(-dict="$out/dict/${line#dict: }.dict") ;;
        pending:*) ;;
        *) for f in $line; do cp "$f" "$seeds/$(echo "$f" | tr / _)"; done ;;
      esac
    done <"fuzz/targets/$name.seeds"
  fi
  "$out/fuzz/fuzz_$name" "${args[@]}" -max_total_time="$seconds" -rss_limit_mb=2560 -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "${dirs[@]}" \
    >"$out/logs/$name.log" 2>&1
}

mkdir -p "$out/logs"
jobs=${FUZZ_JOBS:-$(nproc)}
declare -A pids=()
for name in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "fuzzing $name for ${seconds}s"
  run_target "$name" &
  pids[$name]=$!
done

failed=0
for name in $targets; do
  if wait "${pids[$name]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$name.log" | grep -o '[0-9]*$' || true)
    size=$(ls "$out/corpus/$name" | wc -l)
    echo "fuzz $name: ok (${runs:-?} inputs run, corpus $size)"
  else
    failed=1
    echo "fuzz $name: FAILED, input kept in $out/crashes/$name/; the end of $out/logs/$name.log:"
    tail -n 60 "$out/logs/$name.log"
  fi
done
exit $failed
