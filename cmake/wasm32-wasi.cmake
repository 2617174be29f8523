# Compiles for WebAssembly with clang and Debian's WASI C and C++ libraries
# (packages wasi-libc, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32,
# libclang-rt-14-dev-wasm32 and lld-14):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake -DBUILD_TESTING=OFF
# gives quindelia_web.wasm, the module that the page in web/ runs.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# WASI has no exceptions: the C++ library then ends the run where it would
# throw (an allocation that cannot be made).
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
