#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs each for a bounded time from its seed corpus: fuzz_icsaddle (the classic
# "data.txt" through the whole run) from tests/fuzz/corpus/, fuzz_table (the table reader) from
# tests/fuzz/table_corpus/.
# Fails on any crash, sanitizer report, leak, broken check of a target or input slower than
# the per-input timeout; the input that did it is left in build-fuzz/artifacts/.
# FUZZ_SECONDS (default 120) sets fuzz_icsaddle's time, FUZZ_TABLE_SECONDS (default 60)
# fuzz_table's.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-120}"
table_seconds="${FUZZ_TABLE_SECONDS:-60}"
bash scripts/install-deps.sh
bash scripts/install-fuzz-deps.sh
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DICSADDLE_FUZZ=ON -DICSADDLE_SANITIZE=ON -DICSADDLE_TESTS=OFF -DICSADDLE_WERROR=OFF \
    > /dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_icsaddle fuzz_table
rm -rf build-fuzz/artifacts
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Each input is a whole run that flushes its result file to disk; on a memory file system the
# flushes cost nothing and the bounded time tries several times as many inputs.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

# run_target NAME SEEDS SECONDS: one bounded run; exits 1 on a fault.
run_target() {
    local name="$1" seeds="$2" time="$3"
    # New inputs go to a scratch corpus; the committed seeds are only read.
    local corpus="build-fuzz/corpus-$name" log="build-fuzz/$name.log" status=0
    rm -rf "$corpus"
    mkdir -p "$corpus"
    "./build-fuzz/tests/fuzz/$name" -max_total_time="$time" -timeout=10 -max_len=16384 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
        "$corpus" "$seeds" > "$log" 2>&1 || status=$?
    tail -n 25 "$log"
    if [ "$status" -ne 0 ] ||
        grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$log" ||
        [ -n "$(ls -A build-fuzz/artifacts)" ]; then
        echo "fuzzing $name found a fault (exit status $status); inputs in build-fuzz/artifacts/:" >&2
        ls -l build-fuzz/artifacts >&2
        exit 1
    fi
    echo "fuzzing $name: no fault in $time s"
}

run_target fuzz_icsaddle tests/fuzz/corpus "$seconds"
run_target fuzz_table tests/fuzz/table_corpus "$table_seconds"
