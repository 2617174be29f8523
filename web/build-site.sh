#!/bin/sh
# Builds the page into a folder of static files (default: build-site in the
# project root): the program's C++ as quindelia_web.wasm, the page's own
# files and the WASI shim it imports.
set -eu
cd "$(dirname "$0")/.."
site=${1:-build-site}
cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-wasm -j2 --target quindelia_web >/dev/null
(cd web && npm ci --no-audit --no-fund --silent)
rm -rf "$site"
mkdir -p "$site/vendor/browser_wasi_shim"
cp web/index.html web/app.js web/quindelia.js web/style.css \
  build-wasm/quindelia_web.wasm "$site/"
cp web/node_modules/@bjorn3/browser_wasi_shim/dist/*.js \
  web/node_modules/@bjorn3/browser_wasi_shim/LICENSE-MIT \
  "$site/vendor/browser_wasi_shim/"
echo "the site is in $site"
