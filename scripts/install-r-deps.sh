#!/usr/bin/env bash
# Installs what the R package needs, from Debian's packages, when it is missing: R with its
# headers and compiler set-up, the survival package (Surv objects), testthat (the package's
# tests), Rcpp (the glue between R and the library) and KMsurv (data of the examples).
set -euo pipefail
. "$(dirname "$0")/install-missing.sh"
need=()
command -v R > /dev/null || need+=(r-base-core)
[ -f /usr/share/R/include/R.h ] || need+=(r-base-dev)
r_has() { command -v Rscript > /dev/null && Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" > /dev/null 2>&1; }
r_has survival || need+=(r-cran-survival)
r_has testthat || need+=(r-cran-testthat)
r_has Rcpp || need+=(r-cran-rcpp)
# Suggested: the breast cosmesis data (bcdeter) of the examples and a test.
r_has KMsurv || need+=(r-cran-kmsurv)
INSTALL_MISSING ${need[@]+"${need[@]}"}
