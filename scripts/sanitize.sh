#!/usr/bin/env bash
# Builds icsaddle and every test with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the tests there. Any sanitizer report aborts the test that caused it, so
# the run fails. The sanitizers do not change floating-point semantics: the same golden files
# hold as in the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Warnings are enforced by the normal build; here they would only add the sanitizers' own
# false positives of the optimiser.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DICSADDLE_SANITIZE=ON \
    -DICSADDLE_WERROR=OFF > /dev/null
cmake --build build-asan -j "$(nproc)"
# Leaks count as faults; every UndefinedBehaviorSanitizer report stops the process (the build
# sets -fno-sanitize-recover) and prints a stack. A process stopped by a sanitizer exits with
# status 86, which the program never uses, so a test that expects exit status 1 or 2 from a
# rejected input cannot mistake a sanitizer report for it.
export ASAN_OPTIONS="exitcode=86:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1"
# The renderer's third-party libraries keep caches for the life of the process; the file says
# which, and every other leak still fails the test that caused it.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan-suppressions.txt:print_suppressions=0"
cd build-asan
ctest --output-on-failure -j "$(nproc)"
