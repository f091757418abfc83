#!/usr/bin/env bash
# Builds the browser page: the host toolkit and web/src/wasm_api.cpp
# compiled to WebAssembly with Emscripten, then the page's JavaScript
# bundled with esbuild into one file, build/web/index.html, that holds
# everything it needs (it works opened from disk and from any static
# host). scripts/install-deps.sh installs the tools; the npm packages come
# from web/package-lock.json (npm ci, here, when web/node_modules is
# missing or older than the lock file).
#   JOBS=4 scripts/build-web.sh
#   WASM_BUILD_DIR   where the wasm build goes (build/web-wasm)
#   PAIRGIBBS_WERROR ON: warnings are errors (the web test stage sets it)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
wasm_dir=${WASM_BUILD_DIR:-build/web-wasm}
out=build/web/index.html

for tool in em++ emcmake node npm; do
  command -v "$tool" >/dev/null ||
    { echo "build-web: $tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
# Debian's Emscripten runs its JavaScript tools with Debian's node-acorn.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# Debian ships Emscripten's libraries prebuilt in its cache; a user who may
# not write there uses them as they are.
cache=$(em-config CACHE 2>/dev/null || true)
if [ -n "$cache" ] && [ -d "$cache" ] && [ ! -w "$cache" ]; then
  export EM_FROZEN_CACHE=1
fi

if [ ! -f web/node_modules/.package-lock.json ] ||
  [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  echo "=== web: npm ci"
  (cd web && npm ci --no-audit --no-fund)
fi

echo "=== web: the engine (Emscripten, $wasm_dir)"
emcmake cmake -S web -B "$wasm_dir" -G Ninja \
  -DPAIRGIBBS_WERROR="${PAIRGIBBS_WERROR:-OFF}" >/dev/null
cmake --build "$wasm_dir" -j "$jobs"

# The Debian packages whose code is compiled into the wasm (the headers
# staged for it, and Emscripten's runtime and C and C++ libraries): their
# copyright files go into the page beside the npm packages' licences.
licences=$wasm_dir/licences.txt
{
  for entry in "$wasm_dir"/third_party/*; do
    dpkg-query -S "$(readlink -f "$entry")" | head -n 1 | sed 's/:.*//'
  done
  echo emscripten
} | sort -u | while read -r package; do
  file=/usr/share/doc/$package/copyright
  [ -f "$file" ] || { echo "build-web: no copyright file for $package" >&2; exit 1; }
  echo "$package $file"
done >"$licences"

echo "=== web: the page ($out)"
node web/build.mjs "$wasm_dir" "$out"
