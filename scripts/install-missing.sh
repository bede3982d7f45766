#!/usr/bin/env bash
# Sourced by the install scripts: INSTALL_MISSING PACKAGE... installs the named Debian packages
# (none when the list is empty); without root it names them and exits 1.
INSTALL_MISSING() {
    [ $# -gt 0 ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: $* (install them, or run this script as root)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}
