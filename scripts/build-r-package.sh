#!/usr/bin/env bash
# Builds the R source package pairgibbs_VERSION.tar.gz: R-package/ with the
# core it compiles (kernel, samplers, host/, capi/) in src/core, grouped
# into a few translation units in src/core/unity; the header-only libraries
# fmt, nlohmann-json, pcg-cpp, Eigen and the part of Boost the core
# includes (Debian's, the tool's versions) in src/vendor with their
# licences in inst/COPYRIGHTS, as the Python sdist carries them; and the
# src/Makevars that builds them. The tarball installs with R CMD INSTALL
# alone: no cmake, no pkg-config, no installed pairgibbs, no BH (Debian's
# r-cran-bh is an empty placeholder for the system's Boost, so a LinkingTo
# on it found no headers of its own: R CMD check's NOTE).
#
#   scripts/build-r-package.sh [OUT_DIR]     (default: the current directory)
#
# Environment: MAKEFLAGS (e.g. -j6) for the vignette's install; KEEP=1
# keeps the staging directory.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)
. "$src/scripts/core-sources.sh"

version=$(core_package_version "$src" R-package/DESCRIPTION 's/^Version: *//p')
core_stage build-r-package
pkg=$stage/pairgibbs
cp -r "$src/R-package" "$pkg"
rm -f "$pkg"/src/*.o "$pkg"/src/*.so "$pkg"/src/Makevars

core_copy "$src" "$pkg/src/core"
# Eigen too, the version the tool and the wheel compile against: RcppEigen's
# older copy rounds some decompositions differently, and the package must
# give the tool's numbers bit for bit on hard data too.
bundled=(fmt nlohmann pcg eigen boost)
core_headers "$pkg/src/core" "$pkg/src/vendor" "$stage/licences" "${bundled[@]}"

# Boost's Debian copyright file runs to 2 MB, all of Boost file by file: in
# inst/COPYRIGHTS it would take the installed package over R CMD check's
# 5 MB for a few hundred headers. The source package keeps it whole beside
# them (src/vendor/boost.copyright); inst/COPYRIGHTS gives their licence,
# the Boost Software License 1.0, having checked that no bundled header is
# among the files the copyright file puts under another licence.
boost_package=libboost1.74-dev # as scripts/core-sources.sh names it
boost_copyright=$stage/licences/$boost_package.copyright
if [ -f "$boost_copyright" ]; then
  cp "$boost_copyright" "$pkg/src/vendor/boost.copyright"
  # Each file or pattern of the stanzas of other licences, as the headers'
  # path below the include root (libs/math/include/boost/... as boost/...).
  mapfile -t others < <(awk 'BEGIN { RS = "" }
    /^Files:/ && !/\nLicense: BSL-1.0(\n|$)/ {
      n = split($0, line, "\n")
      for (i = 1; i <= n && line[i] !~ /^Copyright:/; i++) {
        f = line[i]; sub(/^Files:/, "", f); gsub(/^ +| +$/, "", f)
        if (f != "") { sub(/^libs\/[^\/]+\/include\//, "", f); print f }
      }
    }' "$boost_copyright")
  while read -r header; do
    for pattern in "${others[@]}"; do
      # shellcheck disable=SC2053 # the copyright file's patterns are globs
      [[ $header == $pattern ]] &&
        core_fail "the bundled $header is under another licence than BSL-1.0 in $boost_copyright"
    done
  done < <(cd "$pkg/src/vendor" && find boost -type f)
fi

# inst/COPYRIGHTS: what is bundled, and each package's copyright file (of
# Boost, its licence).
{
  echo "The pairgibbs R package bundles, in src/vendor, the headers of"
  echo "$(core_bundled "$stage/licences"), copied from the Debian packages"
  echo "$(tr '\n' ' ' <"$stage/licences/packages.txt")when the source package was built."
  echo "Their copyright files follow. Everything else is pairgibbs's own,"
  echo "under the MIT licence (LICENSE)."
  while read -r package; do
    printf '\n===== %s: /usr/share/doc/%s/copyright\n\n' "$package" "$package"
    if [ "$package" = "$boost_package" ]; then
      echo "Every Boost header bundled is under the Boost Software License 1.0,"
      echo "below; the whole copyright file, for all of Boost, is"
      echo "src/vendor/boost.copyright in the source package."
      echo
      echo "Copyright: Boost project contributors (each header names its own)"
      awk 'BEGIN { RS = "" } /^License: BSL-1.0\n / { print; exit }' "$boost_copyright"
    else
      cat "$stage/licences/$package.copyright"
    fi
  done <"$stage/licences/packages.txt"
} >"$pkg/inst/COPYRIGHTS"
sed -i "s|^Copyright:.*|Copyright: pairgibbs authors; bundled in src/vendor: $(core_bundled "$stage/licences"); see inst/COPYRIGHTS|" \
  "$pkg/DESCRIPTION"
grep -q '^Copyright: pairgibbs authors; bundled' "$pkg/DESCRIPTION" ||
  core_fail "R-package/DESCRIPTION has no Copyright field to fill in"

# Every group the core includes is bundled: no LinkingTo.
while read -r group; do
  [[ " ${bundled[*]} " == *" $group "* ]] ||
    core_fail "the core includes $group, which the R package does not bundle"
done <"$stage/licences/groups.txt"

# src/Makevars: the object lists and a rule per unit of the core. The
# toolkit and the C API are compiled as a few units that each include
# several of their sources (scripts/core_unity.py), the kernel file by file.
objects() { (cd "$pkg/src" && find "$@" -name "$suffix" | LC_ALL=C sort | sed 's/\.c\(pp\)\{0,1\}$/.o/'); }
words() { tr '\n' ' ' | sed 's/ $//'; }
core_unity "$src" "$pkg/src/core" >"$stage/unity.txt"
suffix='*.c' glue=$(objects . -maxdepth 1 | sed 's|^\./||' | words)
suffix='*.cpp' core=$(objects core/unity | words)
suffix='*.cpp' kernel=$(objects core/kernel | words)
rules=$stage/rules.mk
for obj in $core $kernel; do
  flags='$(PAIRGIBBS_CORE)'
  case $obj in core/kernel/*) flags='$(PAIRGIBBS_SAMPLER)' ;; esac
  printf '%s: %s\n\t$(CXX) $(PAIRGIBBS_SYSTEM) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) %s -c %s -o $@\n\n' \
    "$obj" "${obj%.o}.cpp" "$flags" "${obj%.o}.cpp"
done >"$rules"
awk -v glue="$glue" -v core="$core" -v kernel="$kernel" -v rules="$rules" '
  /^@CORE_RULES@$/ { while ((getline line < rules) > 0) print line; next }
  { sub(/@GLUE_OBJECTS@/, glue); sub(/@CORE_OBJECTS@/, core); sub(/@KERNEL_OBJECTS@/, kernel); print }
' "$pkg/tools/Makevars.in" >"$pkg/src/Makevars"

echo "build-r-package: R CMD build (installs the package once to build the vignette)"
(cd "$stage" && R CMD build pairgibbs >"$stage/build.log" 2>&1) ||
  { cat "$stage/build.log"; core_fail "R CMD build failed"; }
tarball=pairgibbs_$version.tar.gz
mv "$stage/$tarball" "$out/$tarball"
echo "build-r-package: $out/$tarball"
