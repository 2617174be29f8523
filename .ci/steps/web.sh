# The page: the program's C++ built for WebAssembly with clang and Debian's
# WASI libraries, and the site built as README.md shows; then, in node,
# every piece checked byte for byte and names in several time zones, and in
# Debian's headless Chromium the page itself against the native pieces.
# The module with warnings as errors: a warning that only the WebAssembly
# build shows fails CI. build-site.sh builds in the same directory and keeps
# the setting.
quiet cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake \
  -DBUILD_TESTING=OFF -DQUINDELIA_WERROR=ON
quiet cmake --build build-wasm -j2 --target quindelia_web quindelia_sound_web
grep -q '^QUINDELIA_WERROR:BOOL=ON$' build-wasm/CMakeCache.txt
# build-site.sh refuses the project and its sources, takes a relative folder
# from where it runs, and replaces only a folder it made.
for folder in web . src; do
  if web/build-site.sh $folder 2>/dev/null; then fail "build-site.sh took '$folder'"; fi
done
[ -f web/index.html ] && [ -f src/main.cpp ] || fail "build-site.sh removed sources"
elsewhere=$(mktemp -d)
(cd "$elsewhere" && "$root/web/build-site.sh" site >/dev/null)
[ -f "$elsewhere/site/index.html" ] || fail "build-site.sh did not build in $elsewhere/site"
mkdir "$elsewhere/kept" && touch "$elsewhere/kept/file"
if (cd "$elsewhere" && "$root/web/build-site.sh" kept 2>/dev/null); then
  fail "build-site.sh replaced a folder it had not made"
fi
[ -f "$elsewhere/kept/file" ] || fail "build-site.sh removed a folder it had not made"
rm -rf "$elsewhere"
# README's two commands for the site, word for word: it is built, and the
# server they start gives its page and the composer's module.
build=$(readme_command '^Build the site into a folder')
echo "site command: $build"
eval "$build"
serve=$(readme_command '^and serve it on this computer')
echo "serve command: $serve"
# The server, on its port 8000, in a network namespace of its own (lib.sh):
# nothing else there holds the port or answers on it.
server_log=$(mktemp)
"${own_network[@]}" bash -c "$serve" >"$server_log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
network=$(network_of $server)
for _ in $(seq 300); do  # until it answers, within 30 s
  nsenter --net="$network" curl -sf -o /dev/null http://127.0.0.1:8000/ && break
  kill -0 $server 2>/dev/null || { cat "$server_log"; fail "README's server ended"; }
  sleep 0.1
done
nsenter --net="$network" curl -sf -o "$server_log.html" http://127.0.0.1:8000/ &&
  grep -q '<title>' "$server_log.html" || fail "README's server gives no page"
nsenter --net="$network" curl -sf -o "$server_log.wasm" http://127.0.0.1:8000/quindelia_web.wasm &&
  cmp "$server_log.wasm" build-site/quindelia_web.wasm || fail "README's server gives another module"
rm -f "$server_log" "$server_log.html" "$server_log.wasm"
kill $server
wait $server || true
trap - EXIT
echo "README's server gave the page and its module"
ls -l build-site build-wasm/quindelia_web.wasm
node --version
chromium --version
cd web
# Lighthouse first: Performance, Accessibility, Best Practices and SEO at
# 95 or more, in the median of three runs, its CPU slowdown calibrated to
# each run's own benchmark index, so that a busy machine is not taken for a
# slow page.
node tools/lighthouse.mjs ../build-site
# CI=1: the tests that compare with the native programs fail if a variable
# that names one is missing (quindelia-audio: the downloads' lengths).
CI=1 QUINDELIA_PIECE_OF_SEED=$root/build/tests/piece_of_seed QUINDELIA_CHAIN_OF_SECOND=$root/build/tests/chain_of_second \
  QUINDELIA_SCORE_OF_SEED=$root/build/tests/score_of_seed QUINDELIA_AUDIO=$root/build/quindelia-audio npm test
# The main path in the other two engines, Firefox ESR and WebKitGTK, one
# browser start each, its seconds told so that the cost stays in sight.
firefox-esr --version
dpkg-query -W -f='WebKitGTK ${Version}\n' webkit2gtk-driver
began=$SECONDS
CI=1 QUINDELIA_PIECE_OF_SEED=$root/build/tests/piece_of_seed npm run test:engines
echo "Firefox ESR and WebKitGTK took $((SECONDS - began)) s"
# Sizes and times, measured as a visitor meets them; the page's own share
# must stay within 100 KB gzipped.
node tools/measure.mjs ../build-site
# Whether playback drops audio: 10 s recorded against an offline render.
node tools/dropouts.mjs ../build-site
# The piano font, measured on a chromatic sweep in both of its engines:
# FluidSynth, as the native programs play it, and the page's (some 2 s each).
for engine in fluidsynth page; do
  /usr/bin/python3 ../tools/piano_evenness.py --check --engine $engine piano.sf3
done
