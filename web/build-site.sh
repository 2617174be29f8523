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
mkdir -p "$site/vendor"
cp web/index.html web/app.js web/quindelia.js web/style.css web/piano.sf3 \
  web/PIANO-LICENSE build-wasm/quindelia_web.wasm "$site/"
# The packages the page imports, with their licences.
vendor() {  # vendor NAME PACKAGE FILES...
  name=$1 package=web/node_modules/$2; shift 2
  mkdir -p "$site/vendor/$name"
  for file in "$@"; do cp $package/$file "$site/vendor/$name/"; done  # globs too
}
vendor browser_wasi_shim @bjorn3/browser_wasi_shim 'dist/*.js' LICENSE-MIT
vendor spessasynth_lib spessasynth_lib dist/index.js \
  dist/spessasynth_processor.min.js LICENSE
vendor spessasynth_core spessasynth_core dist/index.js LICENSE
vendor stb-vorbis stb-vorbis dist/index.js LICENSE
echo "the site is in $site"
