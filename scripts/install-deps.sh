#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when it is missing.
set -euo pipefail
. "$(dirname "$0")/install-missing.sh"
need=()
command -v cmake > /dev/null || need+=(cmake)
command -v g++ > /dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/csv.h ] || need+=(libcsv-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# The picture as PNG or PDF: librsvg and cairo, found by pkg-config.
command -v pkg-config > /dev/null || need+=(pkg-config)
[ -f /usr/include/librsvg-2.0/librsvg/rsvg.h ] || need+=(librsvg2-dev)
[ -f /usr/include/cairo/cairo-pdf.h ] || need+=(libcairo2-dev)
# The plot tests render SVG to PNG, decode the PNG and parse the SVG as XML.
command -v rsvg-convert > /dev/null || need+=(librsvg2-bin)
[ -f /usr/include/png.h ] || need+=(libpng-dev)
[ -f /usr/include/libxml2/libxml/parser.h ] || need+=(libxml2-dev)
INSTALL_MISSING ${need[@]+"${need[@]}"}
