#!/usr/bin/env bash
# Installs, from Debian's archive, everything the project builds and tests
# with. Run as root, or as a user who may use sudo.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config binutils
  # tests, benchmark, sanitizers, fuzzers, memory checker
  googletest libgtest-dev libbenchmark-dev clang libclang-rt-dev valgrind
  # the formatting check
  clang-format
  # host toolkit and tool
  libpcg-cpp-dev libcli11-dev libeigen3-dev libfmt-dev nlohmann-json3-dev
  libboost-math-dev
  # R package: build, check, tests, vignette (the package carries the
  # tool's Eigen and Boost.Math, from libeigen3-dev and libboost-math-dev)
  r-base-core r-base-dev r-cran-testthat r-cran-knitr r-cran-rmarkdown pandoc
  r-cran-generics
  r-cran-coda
  # Python package: sdist, wheel, venv install and tests
  python3 python3-venv python3-pip python3-setuptools python3-numpy python3-pandas
  python3-pytest python3-build python3-wheel python3-patsy
  # the Python package's type check (mypy --strict)
  python3-mypy
  # the replicate recipe
  parallel
  # the manual page, from the tool's --help
  help2man
  # the browser page: the toolkit compiled to WebAssembly (Emscripten runs
  # its JavaScript tools with node-acorn), and Chromium for its tests
  emscripten node-acorn chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
# Node.js and npm (the page's bundle and tests; npm ci installs the
# packages web/package-lock.json pins): Debian's, unless a Node.js with its
# own npm is there already.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo env DEBIAN_FRONTEND=noninteractive)
else
  echo "install-deps: missing ${missing[*]}; run as root or install sudo" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
