#!/bin/sh
# make site: the offline documentation site, built by Debian's pkgdown from
# a staged copy of the package (its reference pages from man/, the vignette)
# with the project's manuals and quick starts as articles
# (tools/site_pages.py) and the site's own scripts and styles only (nothing
# fetched from the network when a page opens: see tools/site_offline.py).
#   sh tools/make_site.sh OUT_DIR R_LIBRARY
# R_LIBRARY holds the installed package (make r-install), which the
# vignette runs.
set -eu
out=$1
rlib=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
python3=${PYTHON3:-python3}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cp -R "$root/DESCRIPTION" "$root/NAMESPACE" "$root/R" "$root/man" "$root/vignettes" "$stage/"
cp "$root/tools/site_pkgdown.yml" "$stage/_pkgdown.yml"
"$python3" "$root/tools/site_pages.py" "$root" "$stage"
mkdir -p "$(dirname "$out")"
rm -rf "$out.tmp"
# Examples are shown, not run (they would run the program); the vignette runs.
# Nothing is looked up on the network: downlit links a package named in the
# text to its installed DESCRIPTION's URL, and one that is not installed to
# nothing (rather than to what CRAN's package list would say).
R_LIBS="$rlib" Rscript -e 'args <- commandArgs(TRUE)
  utils::assignInNamespace("CRAN_urls", function() data.frame(Package = character(), URL = character()), "downlit")
  pkgdown::build_site(args[1], override = list(destination = args[2]), examples = FALSE,
                      new_process = FALSE, install = FALSE, preview = FALSE)' "$stage" "$(cd "$(dirname "$out")" && pwd)/$(basename "$out").tmp"
"$python3" "$root/tools/site_offline.py" "$out.tmp"
rm -rf "$out"
mv "$out.tmp" "$out"
echo "the site is in $out/ (open $out/index.html)"
