#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite; exits non-zero if any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

bash scripts/install.sh || exit 1
bash scripts/build.sh || exit 1

status=0
run_suite() {
  local name=$1; shift
  echo "=== $name ==="
  # A suite that hangs must not eat the whole CI budget.
  if ! timeout --kill-after=30 "${SUITE_TIMEOUT:-1200}" "$@"; then
    echo "=== $name FAILED ==="
    status=1
  fi
}

# Timing tests on a loaded machine can lose a race now and then: a failed
# test is run again (up to three tries) before it counts as failed.
run_suite "native tests (ctest)" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:3
run_suite "front-end unit tests (vitest)" \
  bash -c 'cd ui && npx vitest run --retry=2'
for extra in scripts/test.d/*.sh; do
  [ -f "$extra" ] || continue
  run_suite "$(basename "$extra" .sh)" bash "$extra"
done

if [ $status -ne 0 ]; then echo "Some test suites failed."; fi
exit $status
