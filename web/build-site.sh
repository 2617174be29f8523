#!/bin/sh
# Builds the page into a folder of static files (default: build-site in the
# project root; a relative folder is taken from where the command runs): the
# program's C++ as quindelia_web.wasm (and its sound as
# quindelia_sound_web.wasm), the page's own files, its icons, the
# packages it imports and the service worker that keeps them offline. The folder is replaced only if this script made it: it must be
# new, empty or hold the mark that the script leaves, and it may neither be
# nor hold the project's sources.
set -eu
project=$(cd "$(dirname "$0")/.." && pwd -P)
site=$(realpath -m -- "${1:-$project/build-site}")
mark=.made-by-build-site
case $project/ in
  "${site%/}"/*) echo "build-site.sh: $site is or holds the project's sources; choose another folder" >&2
             exit 1 ;;
esac
if [ -d "$site" ] && [ ! -e "$site/$mark" ] && [ -n "$(ls -A -- "$site")" ]; then
  echo "build-site.sh: $site holds files that this script did not make; choose a new or empty folder" >&2
  exit 1
fi
if [ -e "$site" ] && [ ! -d "$site" ]; then
  echo "build-site.sh: $site is not a folder" >&2
  exit 1
fi
cd "$project"
cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-wasm -j2 --target quindelia_web quindelia_sound_web >/dev/null
# The npm packages at the locked versions, unless the last install here was
# of this very lock: `npm ci` deletes and fetches them all anew each time.
if ! cmp -s web/package-lock.json web/node_modules/.installed-package-lock.json; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  cp web/package-lock.json web/node_modules/.installed-package-lock.json
fi
rm -rf -- "$site"
mkdir -p "$site/vendor"
: >"$site/$mark"
cp web/index.html web/support.js web/audio-worker.js web/ogg-end.js web/piano-processor.js web/sound.js web/opus-without-decoder.js web/aac-without-decoder.js web/browser-audio-encoder.js web/score-worker.js web/style.css \
  web/manifest.webmanifest web/piano.sf3 web/PIANO-LICENSE build-wasm/quindelia_web.wasm build-wasm/quindelia_sound_web.wasm "$site/"
# The page's modules and the WASI shim they import go out as one file, so
# that a visit waits for one script rather than for a chain of some twenty
# small ones, each found only once the one before has loaded. Not minified:
# the code served reads as its sources do. The synthesizer stays apart: the
# player's processor loads it on the audio thread.
web/node_modules/.bin/esbuild web/app.js --bundle --format=esm --log-level=warning \
  --outfile="$site/app.js" \
  --banner:js='// The page'"'"'s modules (web/*.js) and browser_wasi_shim (MIT, see vendor/browser_wasi_shim/LICENSE-MIT) in one file.'
# The icons, drawn once in icon.svg.
for size in 192 512; do
  rsvg-convert -w $size -h $size web/icon.svg -o "$site/icon-$size.png"
done
# The packages the page imports, with their licences.
vendor() {  # vendor NAME PACKAGE FILES...
  name=$1 package=web/node_modules/$2; shift 2
  mkdir -p "$site/vendor/$name"
  for file in "$@"; do cp $package/$file "$site/vendor/$name/"; done  # globs too
}
vendor browser_wasi_shim @bjorn3/browser_wasi_shim LICENSE-MIT
vendor spessasynth_core spessasynth_core dist/index.js LICENSE
vendor stb-vorbis stb-vorbis dist/index.js LICENSE
# The audio worker and the player's processor import the synthesizer's core
# by its path: neither has an import map, so the core's one bare import gets
# the path of its file.
sed -i 's|from "stb-vorbis";|from "../stb-vorbis/index.js";|' "$site/vendor/spessasynth_core/index.js"
grep -q 'from "../stb-vorbis/index.js";' "$site/vendor/spessasynth_core/index.js"
vendor mediabunny mediabunny dist/bundles/mediabunny.min.mjs LICENSE
# Verovio, with its licence: the package carries none, so the texts of the
# LGPL 3 and the GPL 3 it builds on come from Debian's common-licenses. Its
# WebAssembly goes out as a file of its own, which the browser compiles as
# it streams and keeps compiled, rather than as a string inside its script,
# the one change to it (see split-verovio.mjs).
vendor verovio verovio dist/verovio.mjs
node web/tools/split-verovio.mjs web/node_modules/verovio/dist/verovio-module.mjs \
  "$site/vendor/verovio" >/dev/null
cat /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3 \
  >"$site/vendor/verovio/COPYING"
# The service worker: the version is a hash of every file, and each file's
# own hash lets it check that it keeps the files of that one version. It
# keeps what a first visit loads (the piece, the player and the piano, with
# their licences) as it installs, and the score's layout (Verovio) and the
# audio's encoder (Mediabunny) once the page has first used them.
hashes=$(cd "$site" && find . -type f ! -name "$mark" -printf '%P\n' | LC_ALL=C sort |
  xargs sha256sum)
use_of() {  # use_of FILE: what the file serves, if it is kept only once used
  case $1 in
    score-worker.js|vendor/verovio/*) echo score ;;
    audio-worker.js|ogg-end.js|*-without-decoder.js|browser-audio-encoder.js|vendor/mediabunny/*) echo audio ;;
  esac
}
entries() {  # entries USE: the files of that use (none: those kept at once) and their hashes
  printf '%s\n' "$hashes" | while read -r hash file; do
    if [ "$(use_of "$file")" = "$1" ]; then printf '    "%s": "%s",\n' "$file" "$hash"; fi
  done
}
{
  printf 'const VERSION = "%s";\n' "$(printf '%s\n' "$hashes" | sha256sum | cut -c1-16)"
  printf 'const FILES = {\n'
  entries '' | sed 's/^  //'
  printf '};\n'
  printf 'const WHEN_USED = {\n'
  for use in score audio; do
    printf '  %s: {\n' $use
    entries $use
    printf '  },\n'
  done
  printf '};\n\n'
  cat web/offline-worker.js
} >"$site/sw.js"
echo "the site is in $site"
