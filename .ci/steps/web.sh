# The page: the program's C++ built for WebAssembly with clang and Debian's
# WASI libraries, and the site built as README.md shows; then, in node,
# every piece checked byte for byte and names in several time zones, and in
# Debian's headless Chromium the page itself against the native pieces.
install_missing clang lld-14 wasi-libc libc++-14-dev-wasm32 \
  libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 nodejs chromium
web/build-site.sh
ls -l build-site build-wasm/quindelia_web.wasm
node --version
chromium --version
cd web
QUINDELIA_PIECE_OF_SEED=$root/build/tests/piece_of_seed npm test
# Sizes and load times, measured as a visitor meets them; the page's own
# share must stay within 100 KB gzipped.
node tools/measure.mjs ../build-site
