#!/usr/bin/env bash
# Installs what the fuzz build needs, from Debian's packages, when it is missing: clang and
# clang's runtime libraries (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer).
set -euo pipefail
need=()
command -v clang++ > /dev/null || need+=(clang)
# libFuzzer's archive comes with clang's runtime package.
compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" > /dev/null ||
    need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${need[*]} (install them, or run this script as root)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
