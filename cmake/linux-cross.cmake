# Cross-compiles for another Linux architecture with Debian's cross compilers
# (package g++-<triple>) and runs the tests under qemu-user:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#         -DQUINDELIA_CROSS_TRIPLE=aarch64-linux-gnu ...
# The triple names the compilers, their libraries under /usr/<triple> and,
# by its first part, the qemu that runs the programs.
set(QUINDELIA_CROSS_TRIPLE "" CACHE STRING
  "Debian cross-compiler triple, for example aarch64-linux-gnu")
if(NOT QUINDELIA_CROSS_TRIPLE)
  message(FATAL_ERROR "set QUINDELIA_CROSS_TRIPLE, for example -DQUINDELIA_CROSS_TRIPLE=aarch64-linux-gnu")
endif()
# The checks that CMake compiles on its way need the triple too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUINDELIA_CROSS_TRIPLE)

string(REGEX MATCH "^[^-]+" cross_cpu "${QUINDELIA_CROSS_TRIPLE}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_cpu})
set(CMAKE_C_COMPILER ${QUINDELIA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUINDELIA_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QUINDELIA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu's names for the architectures where they differ from the triple's.
set(qemu_cpu ${cross_cpu})
if(cross_cpu MATCHES "^i[3-6]86$")
  set(qemu_cpu i386)
elseif(cross_cpu STREQUAL "powerpc64le")
  set(qemu_cpu ppc64le)
elseif(cross_cpu STREQUAL "powerpc")
  set(qemu_cpu ppc)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu_cpu} -L /usr/${QUINDELIA_CROSS_TRIPLE}
  CACHE STRING "runs the programs built here")
