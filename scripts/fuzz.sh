#!/usr/bin/env bash
# Builds the JSON reader fuzz target with clang (libFuzzer, ASan, UBSan) and
# runs it for the given number of seconds (default 60). Not part of the
# normal build or the test suite. Findings land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
OUT=${FUZZ_BUILD_DIR:-build-fuzz}
CXX=${FUZZ_CXX:-clang++-14}
mkdir -p "$OUT/corpus" "$OUT/findings"
cp -n tests/fuzz/corpus/* "$OUT/corpus/" 2>/dev/null || true

"$CXX" -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc tests/fuzz/json_reader_fuzz.cpp src/json/value.cpp src/json/reader.cpp \
  src/json/writer.cpp src/json/datetime.cpp src/settings_manager/app_settings.cpp \
  src/commands/social/backend_replies.cpp -o "$OUT/json_reader_fuzz"

"$OUT/json_reader_fuzz" "$OUT/corpus" -max_total_time="$SECONDS_TO_RUN" \
  -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$OUT/findings/" \
  -print_final_stats=1
