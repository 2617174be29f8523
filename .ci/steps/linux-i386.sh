# 32-bit Linux, cross-compiled with Debian's i686 compiler: the program and
# the whole test suite, run by the kernel or, where it runs no i386
# programs, by qemu-i386 through binfmt_misc.
quiet cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
  -DQUINDELIA_CROSS_TRIPLE=i686-linux-gnu \
  -DBUILD_TESTING=ON -DQUINDELIA_GTEST_SOURCE=/usr/src/googletest \
  -DQUINDELIA_WERROR=ON
cmake --build build-i386 -j2
file build-i386/quindelia
# The programs that the tests start through the shell find the cross
# libraries through qemu's prefix.
export QEMU_LD_PREFIX=/usr/i686-linux-gnu
same_piece "32-bit Linux" "$root/build-i386/quindelia"
ctest --test-dir build-i386 --output-on-failure -j2
