#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite; exits non-zero if any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

bash scripts/install.sh || exit 1
bash scripts/build.sh || exit 1

# A suite that hangs must not eat the whole CI budget, but a machine of few
# cores needs longer for the same work: the sanitizer builds there compile in
# the time the other suites leave, one unit at a time.
cores=$(nproc)
if [ "$cores" -ge 8 ]; then
  SUITE_TIMEOUT=${SUITE_TIMEOUT:-1200} SANITIZER_TIMEOUT=${SANITIZER_TIMEOUT:-3000}
else
  SUITE_TIMEOUT=${SUITE_TIMEOUT:-2400} SANITIZER_TIMEOUT=${SANITIZER_TIMEOUT:-5400}
fi

status=0
run_suite() {
  local name=$1; shift
  echo "=== $name ==="
  if ! timeout --kill-after=30 "$SUITE_TIMEOUT" "$@"; then
    echo "=== $name FAILED ==="
    status=1
  fi
}

# Every test passes on its first run: a failure is a failure, never retried.
# The fuzz targets build with clang and run for a short while beside the other
# suites (they take one core), so a non-standard construct or a finding in the
# JSON reader cannot slip in unseen.
fuzz_log=$(mktemp)
trap 'rm -f "$fuzz_log"' EXIT
FUZZ_BUILD_DIR="$BUILD_DIR-fuzz" bash scripts/fuzz.sh --summary "${FUZZ_SECONDS:-30}" >"$fuzz_log" 2>&1 &
fuzz_pid=$!
# The sanitizer builds of the native tests (AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer for the threaded parts) build
# and run in folders of their own beside the other suites and print CTest's
# summary line. They take the cores the other suites leave: nice'd, and no
# new compile while the load is above the core count, so the timed suites
# (the real application under Xvfb) keep their pace.
asan_log=$(mktemp)
tsan_log=$(mktemp)
trap 'rm -f "$fuzz_log" "$asan_log" "$tsan_log"' EXIT
start_sanitizer() {  # kind, log
  BUILD_DIR="$BUILD_DIR" JOBS=${SANITIZER_JOBS:-$(nproc)} LOAD_LIMIT=$(nproc) \
    timeout --kill-after=30 "$SANITIZER_TIMEOUT" nice -n 10 bash scripts/sanitize.sh --summary "$1" >"$2" 2>&1 &
}
start_sanitizer address "$asan_log"
asan_pid=$!
start_sanitizer thread "$tsan_log"
tsan_pid=$!

run_suite "native tests (ctest)" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 300
run_suite "front-end unit tests (vitest)" \
  bash -c 'cd ui && npx vitest run'
for extra in scripts/test.d/*.sh; do
  [ -f "$extra" ] || continue
  run_suite "$(basename "$extra" .sh)" bash "$extra"
done

echo "=== fuzz ==="
if wait "$fuzz_pid"; then
  grep '^fuzz: ' "$fuzz_log"
else
  cat "$fuzz_log"
  echo "=== fuzz FAILED ==="
  status=1
fi

for entry in "address:$asan_pid:$asan_log" "thread:$tsan_pid:$tsan_log"; do
  IFS=: read -r kind pid log <<<"$entry"
  echo "=== sanitizer ($kind) ==="
  if wait "$pid"; then
    grep '^sanitize ' "$log"
  else
    cat "$log"
    echo "=== sanitizer ($kind) FAILED ==="
    status=1
  fi
done

# Last, so that a tree that is merely not formatted still runs every suite.
run_suite "format (clang-format)" bash scripts/check_format.sh

if [ $status -ne 0 ]; then echo "Some test suites failed."; fi
exit $status
