#!/usr/bin/env bash
# Builds icsaddle, prints its report on examples/study.csv (the table mode), then runs the
# classic mode on examples/data.txt in a scratch folder and prints result.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j "$(nproc)" --target icsaddle
build/icsaddle examples/study.csv
echo
rm -rf run && mkdir run
cp examples/data.txt run/data.txt
(cd run && ../build/icsaddle)
cat run/result.txt
