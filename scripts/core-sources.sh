# core-sources.sh - sourced by the package build scripts: copies the core
# that the R and Python packages compile (the kernel, the two samplers'
# entry points, the toolkit host/ and the C API capi/) and the third-party
# headers it includes, with their licences, into a package's source tree.
#
# Sources are copied by folder and suffix, never from a list, so that new
# files under host/ and capi/ are carried along without a change here.
#
#   . scripts/core-sources.sh
#   core_version SRC                      the project's version (CMakeLists.txt)
#   core_package_version SRC FILE SED     FILE's version, checked against it
#   core_stage NAME                       a temporary $stage, gone on exit
#   core_copy SRC DEST                    the core's sources into DEST
#   core_headers CORE DEST LICENCES GROUP...
#       the headers of each GROUP (fmt nlohmann pcg eigen boost) that the
#       core in CORE includes, from the installed Debian packages, into
#       DEST; each package's Debian copyright file into LICENCES, and
#       their names in LICENCES/packages.txt; every group the core
#       includes, copied or not, in LICENCES/groups.txt.
#   core_bundled LICENCES                 "fmt (MIT), ..." of what was copied
#   core_unity SRC CORE                   the toolkit's and C API's sources
#       in CORE grouped into a few translation units, CORE/unity/*.cpp
#       (scripts/core_unity.py); prints their paths below CORE

# The folders of the core and the suffixes of what they hold.
core_dirs=(kernel pairtally pairscore host capi include)

core_fail() {
  echo "core-sources: $*" >&2
  exit 1
}

core_version() {
  local v
  v=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$1/CMakeLists.txt" | head -n 1)
  [ -n "$v" ] || core_fail "no VERSION in $1/CMakeLists.txt"
  echo "$v"
}

# The version a package's own file declares (the first match of the sed
# expression), which must be the project's; prints it.
core_package_version() {
  local src=$1 file=$2 expr=$3 version declared
  version=$(core_version "$src")
  declared=$(sed -n "$expr" "$src/$file" | head -n 1)
  [ "$declared" = "$version" ] ||
    core_fail "$file says version $declared, CMakeLists.txt $version"
  echo "$version"
}

# A staging directory in $stage, removed on exit unless KEEP=1.
core_stage() {
  stage=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  if [ "${KEEP:-0}" = 1 ]; then
    echo "$1: staging directory $stage"
  else
    trap 'rm -rf "$stage"' EXIT
  fi
}

core_copy() {
  local src=$1 dest=$2 dir version
  mkdir -p "$dest"
  for dir in "${core_dirs[@]}"; do
    [ -d "$src/$dir" ] || core_fail "$src/$dir is missing"
    (cd "$src" && find "$dir" -type f \( -name '*.cpp' -o -name '*.h' -o \
      -name '*.hpp' -o -name '*.map' -o -name '*.in' \) -print0 |
      xargs -0 cp --parents -t "$dest")
  done
  rm -f "$dest"/capi/*.pc.in
  # What CMake's configure_file makes from version.h.in.
  version=$(core_version "$src")
  mkdir -p "$dest/generated/host/util"
  sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@PAIRGIBBS_SOVERSION@/${version%%.*}/" \
    "$src/host/util/version.h.in" >"$dest/generated/host/util/version.h"
  rm "$dest/host/util/version.h.in"
}

# The include roots the core's third-party headers are found in, and the
# Debian packages each group comes from.
core_include_roots=(/usr/include/eigen3 /usr/include)
declare -A core_group_of=(
  [libfmt-dev]=fmt [nlohmann-json3-dev]=nlohmann [libpcg-cpp-dev]=pcg
  [libeigen3-dev]=eigen [libboost1.74-dev]=boost)
# Each package's upstream name and licence, as a package's metadata
# names them (the Debian copyright file that is copied says it in full).
declare -A core_licence_of=(
  [libfmt-dev]="fmt (MIT)" [nlohmann-json3-dev]="nlohmann-json (MIT)"
  [libpcg-cpp-dev]="pcg-cpp (Apache-2.0)" [libeigen3-dev]="Eigen (MPL-2.0)"
  [libboost1.74-dev]="Boost (BSL-1.0)")

# "fmt (MIT), nlohmann-json (MIT)" for the packages core_headers copied.
core_bundled() {
  local package out=()
  while read -r package; do out+=("${core_licence_of[$package]}"); done <"$1/packages.txt"
  local IFS=,
  echo "${out[*]}" | sed 's/,/, /g'
}

# Every header the core's sources include, one absolute path a line, as the
# compiler finds them (with GCC and, where installed, Clang, whose
# configuration headers differ).
core_included() {
  local core=$1 cxx files
  mapfile -d '' files < <(find "$core/host" "$core/capi" -name '*.cpp' -print0)
  for cxx in g++ clang++; do
    command -v "$cxx" >/dev/null || continue
    "$cxx" -std=c++17 -M -DFMT_HEADER_ONLY -I"$core" -I"$core/include" \
      -I"$core/generated" -I/usr/include/eigen3 "${files[@]}" ||
      core_fail "$cxx cannot preprocess the core"
  done | tr -s ' \\' '\n\n' | grep '^/' | xargs -r realpath -m -s | sort -u
}

# The path of an installed header below its include root.
core_relative() {
  local path=$1 root
  for root in "${core_include_roots[@]}"; do
    case $path in "$root"/*) echo "${path#"$root"/}"; return ;; esac
  done
  core_fail "$path is under no include root"
}

core_headers() {
  local core=$1 dest=$2 licences=$3; shift 3
  local -A wanted=() packages=() owner=() used=()
  local group path package rel top line paths=()
  for group in "$@"; do wanted[$group]=1; done
  mkdir -p "$dest" "$licences"
  while read -r path; do
    case $path in
      "$core"/* | /usr/include/c++/* | /usr/lib/gcc/* | /usr/lib/llvm-*) continue ;;
      /usr/include/x86_64-linux-gnu/* | /usr/include/linux/* | /usr/include/asm*) continue ;;
    esac
    paths+=("$path")
  done < <(core_included "$core")
  # One look-up for all: "package: path" per line.
  while IFS= read -r line; do
    owner[${line#*: }]=${line%%: *}
  done < <(dpkg-query -S "${paths[@]}" 2>/dev/null | sed 's/:[a-z0-9]*: /: /')
  for path in "${paths[@]}"; do
    package=${owner[$path]:-}
    [ -n "$package" ] || core_fail "no Debian package holds $path"
    case $package in libc6-dev | linux-libc-dev | libstdc++-*-dev | libgcc-*-dev) continue ;; esac
    group=${core_group_of[$package]:-}
    [ -n "$group" ] || core_fail "the core includes $path from $package, which no group names; add it to scripts/core-sources.sh"
    used[$group]=1
    [ -n "${wanted[$group]:-}" ] || continue
    packages[$package]=$group
    rel=$(core_relative "$path")
    if [ "$group" = boost ]; then
      # Boost is too large to carry whole: what the core includes, and
      # all of its configuration, which differs by compiler and library.
      mkdir -p "$dest/$(dirname "$rel")"
      cp "$path" "$dest/$rel"
    else
      # The whole top-level folder (or header) the core reaches into, so
      # that headers chosen by other compilers' or processors' macros are
      # there too.
      top=${rel%%/*}
      if [ "$top" != "$rel" ]; then
        [ -e "$dest/$top" ] || (cd "${path%/"$rel"}" && cp -r --parents "$top" "$dest")
      elif [ ! -e "$dest/$top" ]; then
        # Headers at the root: all that the package puts there.
        dpkg-query -L "$package" | grep "^${path%/"$rel"}/[^/]*\.h[a-z]*$" |
          xargs cp -t "$dest"
      fi
    fi
  done
  if [ -n "${packages[libboost1.74-dev]:-}" ]; then
    (cd /usr/include && cp -r --parents boost/config boost/config.hpp "$dest")
  fi
  for package in "${!packages[@]}"; do
    cp "/usr/share/doc/$package/copyright" "$licences/$package.copyright" ||
      core_fail "no copyright file for $package"
  done
  printf '%s\n' "${!packages[@]}" | sort >"$licences/packages.txt"
  printf '%s\n' "${!used[@]}" | sort >"$licences/groups.txt"
}

core_unity() {
  /usr/bin/python3 "$1/scripts/core_unity.py" "$2" "$2/unity" ||
    core_fail "cannot group the core's sources into units"
}
