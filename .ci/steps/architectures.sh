# The same bytes on every architecture that Debian builds for and qemu-user
# runs: 32-bit x86, 64-bit and 32-bit ARM (unsigned char), big-endian s390x
# and PowerPC, little-endian PowerPC and RISC-V. Each is cross-compiled with
# Debian's compiler through cmake/linux-cross.cmake, with warnings as
# errors; then its whole test suite runs under qemu, its program writes the
# piece of its clock reading, also past 2038, and its scores are the native
# ones.
for triple in "${cross_triples[@]}"; do
  began=$(date +%s)
  build=build-$triple
  echo "-- $triple"
  quiet cmake -S . -B $build -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
    -DQUINDELIA_CROSS_TRIPLE=$triple \
    -DBUILD_TESTING=ON -DQUINDELIA_GTEST_SOURCE=/usr/src/googletest \
    -DQUINDELIA_WERROR=ON
  cmake --build $build -j2 >"$build/build.log" 2>&1 || { cat "$build/build.log"; fail "$triple does not build"; }
  file $build/quindelia
  built=$(date +%s)

  # The programs that the tests start through the shell are handed to qemu
  # by binfmt_misc, and find the target's libraries through qemu's prefix.
  # A big-endian C library reads a big-endian locale archive only.
  export QEMU_LD_PREFIX=/usr/$triple
  if grep -q '__BYTE_ORDER__ __ORDER_BIG_ENDIAN__' <<<"$($triple-g++ -dM -E -x c++ /dev/null)"; then
    export LOCPATH=$locale_dir-big-endian
  else
    export LOCPATH=$locale_dir
  fi
  same_piece "$triple" "$root/$build/quindelia"
  same_score "$triple" "$root/$build/quindelia-score"
  same_scores "$triple" "$root/$build/tests/score_of_seed"
  # At the last second of 32-bit time, the first after it, and in 2100,
  # with the stepping clock.
  for start in 2147483647 2147483648 4102444800; do
    same_piece "$triple at $start" env STEPPING_CLOCK_START=$start \
      LD_PRELOAD="$root/$build/tests/libstepping_clock.so" "$root/$build/quindelia"
  done
  ctest --test-dir $build --output-on-failure -j2 >"$build/ctest.log" 2>&1 ||
    { cat "$build/ctest.log"; fail "the tests fail on $triple"; }
  grep -E "tests passed|Skipped" "$build/ctest.log"
  arch_times+=("$triple $(( built - began )) $(( $(date +%s) - built ))")
  unset QEMU_LD_PREFIX
done
echo
echo "architecture            build  run (seconds)"
for entry in "${arch_times[@]}"; do printf '%-23s %5s %5s\n' ${entry}; done
