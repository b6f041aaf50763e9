#!/usr/bin/env bash
# Builds each fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for
# the given number of seconds (default 60). Findings land in
# build-fuzz/findings/ and fail the run. With --summary (the test command)
# the fuzzer's own output goes to build-fuzz/<target>.log and one line per
# target is printed instead.
set -euo pipefail
cd "$(dirname "$0")/.."
summary=0
if [ "${1:-}" = "--summary" ]; then summary=1; shift; fi
SECONDS_TO_RUN=${1:-60}
OUT=${FUZZ_BUILD_DIR:-build-fuzz}
CXX=${FUZZ_CXX:-clang++-14}
mkdir -p "$OUT"

# target name, then the sources it links beside its own tests/fuzz/<name>.cpp.
targets=(
  "json_reader_fuzz src/json/value.cpp src/json/reader.cpp src/json/writer.cpp src/json/datetime.cpp
   src/settings_manager/app_settings.cpp src/backend_client/backend_replies.cpp"
)

for entry in "${targets[@]}"; do
  read -r -a words <<<"$(echo $entry)"
  name=${words[0]}
  sources=("tests/fuzz/$name.cpp" "${words[@]:1}")
  corpus="$OUT/corpus/$name"
  findings="$OUT/findings/$name"
  mkdir -p "$corpus" "$findings"
  cp -n tests/fuzz/corpus/* "$corpus/" 2>/dev/null || true

  if ! "$CXX" -std=c++20 -O1 -g -fno-omit-frame-pointer \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -Isrc "${sources[@]}" -o "$OUT/$name"; then
    echo "fuzz: $name: does not build with $CXX"
    exit 1
  fi

  log=/dev/stderr
  [ "$summary" = 1 ] && log="$OUT/$name.log"
  rc=0
  "$OUT/$name" "$corpus" -max_total_time="$SECONDS_TO_RUN" \
    -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" \
    -print_final_stats=1 >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    [ "$summary" = 1 ] && tail -n 40 "$log"
    echo "fuzz: $name: FINDING (exit $rc), see $findings/"
    exit 1
  fi
  if [ "$summary" = 1 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    echo "fuzz: $name: ${runs:-?} runs in ${SECONDS_TO_RUN} s, no finding"
  fi
done
