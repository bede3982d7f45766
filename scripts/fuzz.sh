#!/usr/bin/env bash
# Builds the libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs it for a bounded time from the seed corpus tests/fuzz/corpus/.
# Fails on any crash, sanitizer report, leak, broken check of the target or input slower than
# the per-input timeout; the input that did it is left in build-fuzz/artifacts/.
# FUZZ_SECONDS (default 120) sets the total time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-120}"
bash scripts/install-deps.sh
bash scripts/install-fuzz-deps.sh
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DICSADDLE_FUZZ=ON -DICSADDLE_SANITIZE=ON -DICSADDLE_TESTS=OFF -DICSADDLE_WERROR=OFF \
    > /dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_icsaddle
# New inputs go to a scratch corpus; the committed seeds are only read.
rm -rf build-fuzz/corpus build-fuzz/artifacts
mkdir -p build-fuzz/corpus build-fuzz/artifacts
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
log=build-fuzz/fuzz.log
status=0
./build-fuzz/tests/fuzz/fuzz_icsaddle -max_total_time="$seconds" -timeout=10 -max_len=16384 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
    build-fuzz/corpus tests/fuzz/corpus > "$log" 2>&1 || status=$?
tail -n 25 "$log"
if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$log" ||
    [ -n "$(ls -A build-fuzz/artifacts)" ]; then
    echo "fuzzing found a fault (exit status $status); inputs in build-fuzz/artifacts/:" >&2
    ls -l build-fuzz/artifacts >&2
    exit 1
fi
echo "fuzzing: no fault in ${seconds} s"
