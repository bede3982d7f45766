#!/usr/bin/env bash
# Installs what the fuzz build needs, from Debian's packages, when it is missing: clang and
# clang's runtime libraries (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer).
set -euo pipefail
. "$(dirname "$0")/install-missing.sh"
need=()
command -v clang++ > /dev/null || need+=(clang)
# libFuzzer's archive comes with clang's runtime package.
compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" > /dev/null ||
    need+=(libclang-rt-14-dev)
INSTALL_MISSING ${need[@]+"${need[@]}"}
