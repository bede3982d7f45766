#!/usr/bin/env bash
# Builds icsaddle and its benchmark in Release (tests on, for the dense reference forms) in
# build-bench/, then runs the benchmark and prints its tables. Arguments go to the benchmark,
# e.g. scripts/bench.sh --sizes 100,300 --no-dense. With --large first, the large-sample
# benchmark instead (scripts/bench-large.sh; its options follow, e.g. --sizes 10000,100000).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DICSADDLE_TESTS=ON -DICSADDLE_BENCH=ON \
  > /dev/null
cmake --build build-bench -j "$(nproc)" --target icsaddle icsaddle-table icsaddle_bench icsaddle_large \
  icsaddle_agreement > /dev/null
cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
family="$(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2- | tr -d ' ')"
model="$(grep -m1 '^model[[:space:]]*:' /proc/cpuinfo | cut -d: -f2- | tr -d ' ')"
echo "Machine: $(nproc) processors, ${cpu} (family ${family}, model ${model}), load $(cut -d' ' -f1-3 /proc/loadavg)"
changes=""
if [ -n "$(git status --porcelain -- src tests/reference 2>/dev/null)" ]; then
  changes=" (with uncommitted changes in src/ or tests/reference/)"
fi
echo "Commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)${changes}"
if [ "${1:-}" = "--large" ]; then
  shift
  # The large-sample runs time whole processes with GNU time and do their sums with bc.
  . scripts/install-missing.sh
  need=()
  [ -x /usr/bin/time ] || need+=(time)
  command -v bc > /dev/null || need+=(bc)
  INSTALL_MISSING ${need[@]+"${need[@]}"}
  exec bash scripts/bench-large.sh "$@"
fi
./build-bench/bench/icsaddle_bench "$@"
