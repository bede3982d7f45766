#!/usr/bin/env bash
# Builds the Python package in python/, installs it into a virtual environment and runs its
# tests. Installs what it needs from Debian's packages when missing (scripts/install-deps.sh
# and scripts/install-python-deps.sh); builds the command line in build/ (the tests compare the
# package's numbers with its files); makes the virtual environment at $VENV (default
# build/python-venv) from Debian's /usr/bin/python3, seeing the system's packages
# (--system-site-packages: numpy, pandas, pybind11, setuptools, matplotlib, pytest); installs
# the package with pip --no-build-isolation --no-index, which downloads nothing; and runs
# pytest on python/tests with the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/install-deps.sh
bash scripts/install-python-deps.sh
python=/usr/bin/python3
venv="${VENV:-build/python-venv}"
case "$venv" in /*) ;; *) venv="$root/$venv" ;; esac

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j 8 --target icsaddle icsaddle-table > /dev/null

rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
# A build in place from a clean folder: objects of an earlier build may predate a header.
rm -rf python/build python/icsaddle.egg-info
ICSADDLE_BUILD_JOBS=8 "$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index \
    --no-deps ./python
rm -rf python/build python/icsaddle.egg-info
cd "$root/python/tests"
ICSADDLE_BINARY="$root/build/icsaddle" ICSADDLE_SOURCE_DIR="$root" \
    "$venv/bin/python" -m pytest -p no:cacheprovider -q .
