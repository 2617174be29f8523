# The page's composer: the program's C++ built for WebAssembly with clang and
# Debian's WASI libraries, then, in node, every piece checked byte for byte
# and names checked in several time zones.
install_missing clang lld-14 wasi-libc libc++-14-dev-wasm32 \
  libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 nodejs
quiet cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake \
  -DBUILD_TESTING=OFF -DQUINDELIA_WERROR=ON
cmake --build build-wasm -j2 --target quindelia_web
ls -l build-wasm/quindelia_web.wasm
cd web
npm ci --no-audit --no-fund
node --version
npm test
