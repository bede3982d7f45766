#!/usr/bin/env bash
# Installs what the Python package needs, from Debian's packages, when it is missing: Python
# with its headers and venv, setuptools and wheel (the build), pybind11 (the glue), numpy and
# pandas (its input and output), pytest (its tests) and matplotlib (its plot, and the plot's
# test).
set -euo pipefail
. "$(dirname "$0")/install-missing.sh"
need=()
for package in python3-dev python3-venv python3-setuptools python3-wheel python3-pip \
    pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-pytest \
    python3-matplotlib; do
    dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed" ||
        need+=("$package")
done
INSTALL_MISSING ${need[@]+"${need[@]}"}
