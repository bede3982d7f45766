#!/usr/bin/env bash
# Builds, checks and installs the R package in r/. The package's compiled code is the project's
# own library: its sources are copied from src/ into r/src/ here (never committed there), one
# folder of headers per subsystem so that the "subsystem/header.h" includes resolve, and each
# source file as lib_<subsystem>_<file>.cpp beside the glue, where R compiles it. The bundled
# example and the classic program's golden result go to r/inst/extdata/ for the tests.
# Then R CMD build and R CMD check --no-manual in build-r/ (fails on any ERROR or WARNING; the
# NOTEs are listed and explained in the README), and R CMD INSTALL into R's library.
#   bash scripts/r-package.sh            all steps
#   bash scripts/r-package.sh assemble   only the copy into r/
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
# The subsystems the analysis library is made of: analysis, the effect estimates over it, and
# what they link, transitively, as CMakeLists.txt declares it, and the progress line (the front
# ends, driver and icperm, stay out).
subsystem_dependencies() {
    tr '\n' ' ' < CMakeLists.txt | grep -oE "icsaddle_subsystem\($1( +icsaddle_[a-z_]+)*" |
        grep -oE 'icsaddle_[a-z_]+' | sed 's/^icsaddle_//' | grep -v '^subsystem$' || true
}
subsystems=()
# The progress line's text (progress/progress.h) serves the package's console too.
pending=(analysis effect progress)
while [ ${#pending[@]} -gt 0 ]; do
    sub="${pending[0]}"
    pending=("${pending[@]:1}")
    case " ${subsystems[*]-} " in *" $sub "*) continue ;; esac
    subsystems+=("$sub")
    for dep in $(subsystem_dependencies "$sub"); do pending+=("$dep"); done
done

assemble() {
    # Every folder of r/src is a copy (none is committed), and so is every lib_*.cpp.
    find r/src -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
    rm -f r/src/lib_*.cpp r/src/*.o r/src/*.so
    for sub in "${subsystems[@]}"; do
        [ -d "src/$sub" ] || continue
        mkdir -p "r/src/$sub"
        for header in src/"$sub"/*.h; do
            [ -e "$header" ] && cp "$header" "r/src/$sub/"
        done
        for source in src/"$sub"/*.cpp; do
            [ -e "$source" ] && cp "$source" "r/src/lib_${sub}_$(basename "$source")"
        done
    done
    mkdir -p r/inst/extdata
    cp examples/data.txt r/inst/extdata/data.txt
    cp tests/driver/golden/bundled_example_result.txt r/inst/extdata/bundled_example_result.txt
    # The table mode's committed outputs of the bundled example, when they exist.
    for golden in tests/driver/golden/*.csv tests/table/golden/*.csv tests/*/golden/*.csv; do
        [ -e "$golden" ] && cp "$golden" r/inst/extdata/
    done
    return 0
}

assemble
[ "${1:-}" = assemble ] && exit 0

bash scripts/install-r-deps.sh
# The package's sources compile in parallel, at most eight at a time (a shared machine).
export MAKEFLAGS="${MAKEFLAGS:--j8}"
rm -rf build-r
mkdir -p build-r
cd build-r
R CMD build --no-build-vignettes "$root/r"
tarball="$(ls icsaddle_*.tar.gz)"
# No package repository is asked about anything: the dependencies are Debian's packages, and
# the check's look-up of dependency cycles reads an empty local repository instead.
mkdir -p empty-repository/src/contrib
: > empty-repository/src/contrib/PACKAGES
echo "options(repos = c(CRAN = \"file://$(pwd)/empty-repository\"))" > empty-repository.R
export R_PROFILE_USER="$(pwd)/empty-repository.R"
status=0
R CMD check --no-manual "$tarball" || status=$?
log=icsaddle.Rcheck/00check.log
if [ "$status" -ne 0 ] || grep -qE '\.\.\. (ERROR|WARNING)$|^(ERROR|WARNING)' "$log"; then
    echo "R CMD check found an ERROR or WARNING (exit status $status); see build-r/$log" >&2
    exit 1
fi
notes="$(grep -c '\.\.\. NOTE$' "$log" || true)"
echo "R CMD check: no ERROR, no WARNING, $notes NOTE(s)"
[ "$notes" -eq 0 ] || grep -A6 '\.\.\. NOTE$' "$log"
# Stripped of the debugging information of R's default -g: 0.3 MB of compiled code, not 4 MB.
R CMD INSTALL --strip "$tarball"
echo "R package installed: $(Rscript -e 'cat(format(packageVersion("icsaddle")), find.package("icsaddle"))')"
