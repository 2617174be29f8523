# Cross-compiles for 32-bit Windows with Debian's mingw-w64 packages
# (g++-mingw-w64-i686): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# The project asks mingw-w64 for its 64-bit time_t, which 32-bit targets do
# not get by default.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
