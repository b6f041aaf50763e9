#!/usr/bin/env bash
# Builds native tests with a sanitizer in a build folder of their own and runs
# them with CTest; the first report fails the run.
#
#   sanitize.sh [--summary] address   AddressSanitizer + UndefinedBehaviorSanitizer,
#                                     every native test ($BUILD_DIR-asan)
#   sanitize.sh [--summary] thread    ThreadSanitizer, the runtime, dispatcher,
#                                     notification database and download tests
#                                     ($BUILD_DIR-tsan)
#
# Only the test programs and what they start are built: no Qt application, no
# benchmarks. With --summary (the test command) the build's and the tests'
# output go to <build folder>/sanitize.log and only CTest's summary line (or
# the failing tests and their reports) is printed.
set -uo pipefail
cd "$(dirname "$0")/.."
summary=0
if [ "${1:-}" = "--summary" ]; then summary=1; shift; fi
kind=${1:?usage: sanitize.sh [--summary] address|thread}
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
LOAD_LIMIT=${LOAD_LIMIT:-}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
supp="$PWD/scripts/sanitizers"

# -Og, not -O1: the instrumented builds compile in about 60 % of the CPU
# time (the optimiser's passes over the sanitizers' checks are most of a
# unit's time), while the tests' own run under them takes no longer here.
case "$kind" in
  address)
    out="$BUILD_DIR-asan"
    flags="-Og -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
    targets=(all)
    # layer_check and its rules are Python, the devserver_* route tests are
    # node against the devserver: nothing of ours runs instrumented in them
    # that devserver_test does not run as well.
    # CdnDownloads.ASlowFile...: its 400 ms request limit also bounds the
    # manifest fetch, whose TLS handshake with the instrumented devserver
    # takes longer than that on a loaded machine; the test measures time.
    exclude='_NOT_BUILT$|^layer_check|^devserver_(js_helper|ws_route|calls_route|voice_sessions_route)$'
    exclude+='|^CdnDownloads\.ASlowFileLongerThanTheOldTotalLimitCompletes$'
    # Left out as well: the flat-memory stream test (the allocator's
    # quarantine keeps freed blocks resident), the 12 MiB HTTPS fetch (the
    # instrumented devserver misses the test's start limit) and the embedded
    # front end (the browser suite beside this run may rewrite ui/dist after
    # this build embedded it).
    exclude+='|^NetDevServerTest\.TwentyMegabytesStreamWithFlatMemory$|^DevserverLargeBodies\.CurlFetchesA12MiBManifestOverHttpsWhole$'
    exclude+='|^AssetTable\.EveryFileOfTheFrontEndBuildIsEmbedded$'
    ;;
  thread)
    out="$BUILD_DIR-tsan"
    # -Wno-tsan: Boost.Asio's fenced blocks use atomic_thread_fence, which
    # ThreadSanitizer does not model; the warning would repeat per file.
    flags="-Og -g1 -fno-omit-frame-pointer -fsanitize=thread -Wno-tsan"
    # The tests of the code that shares state between threads: the task
    # pools and async locks, the dispatcher, the notification database behind
    # its commands, the downloads (its worker slots and progress) and the
    # fast validation (the threads that look at a large manifest's entries).
    targets=(runtime_test dispatcher_test notification_commands_test game_download_test game_cdn_download_test
             game_validation_test
             vyr-devserver vyr-game-standin)
    # Only the tests of those programs: the layer check and the devserver
    # route tests run nothing of ours instrumented, the keyring test's
    # program is not among them, and the slow-file test measures time (as
    # under AddressSanitizer).
    exclude='_NOT_BUILT$|^layer_check|^devserver_(js_helper|ws_route|calls_route|voice_sessions_route)$|^SecretServiceKeyring$'
    exclude+='|^CdnDownloads\.ASlowFileLongerThanTheOldTotalLimitCompletes$'
    ;;
  *) echo "sanitize.sh: unknown sanitizer '$kind' (address or thread)" >&2; exit 2 ;;
esac

mkdir -p "$out"
log=/dev/stdout
[ "$summary" = 1 ] && log="$out/sanitize.log" && : >"$log"

build() {
  if [ ! -f "$out/build.ninja" ]; then
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=None -DVYR_BUILD_APP=OFF -DVYR_BUILD_BENCH=OFF \
      "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
      "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${kind/address/address,undefined}" \
      "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=${kind/address/address,undefined}" "${launcher[@]}" || return 1
  fi
  # LOAD_LIMIT: start no compile while the machine's load is above it, so
  # that beside the other suites the build takes the cores they leave.
  cmake --build "$out" -j "$JOBS" --target "${targets[@]}" -- ${LOAD_LIMIT:+-l "$LOAD_LIMIT"}
}

# A report stops the program (halt_on_error) and fails its test; the report
# itself is in CTest's output of that test.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"

start=$SECONDS
if ! build >>"$log" 2>&1; then
  [ "$summary" = 1 ] && tail -n 60 "$log"
  echo "sanitize ($kind): the build failed, see $log"
  exit 1
fi
built=$((SECONDS - start))

rc=0
ctest --test-dir "$out" --output-on-failure -j "$JOBS" --timeout 600 -E "$exclude" >>"$log" 2>&1 || rc=$?
ran=$((SECONDS - start - built))
line=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n1)
if [ "$rc" -ne 0 ]; then
  [ "$summary" = 1 ] && sed -n '/The following tests FAILED/,$p' "$log"
  echo "sanitize ($kind): ${line:-no summary}; FAILED, reports in $log"
  exit 1
fi
echo "sanitize ($kind): ${line:-no summary} (build ${built} s, tests ${ran} s)"
