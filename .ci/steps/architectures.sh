# The same bytes on every architecture that Debian builds for and qemu-user
# runs: 32-bit x86, 64-bit and 32-bit ARM (unsigned char), big-endian s390x
# and PowerPC, little-endian PowerPC and RISC-V. Each is cross-compiled with
# Debian's compiler through cmake/linux-cross.cmake, with warnings as
# errors and without debug information (which changes no code);
# then its test suite runs under qemu (every piece's bytes; the composer's
# facts over all pieces and most of the scores' rules are left to the native
# build), its program writes the piece of its clock reading, also past
# 2038, and its scores are the native ones.
# Two architectures go at a time, each in a process of its own with its own
# log, so that one's single-threaded stretches (configuring, linking, the
# longest test) leave the other core to the other.
arch_one() {  # builds and checks triple $1; all it prints goes to its log
  local triple=$1 build=build-$1 began built
  began=$(date +%s)
  echo "-- $triple"
  quiet cmake -S . -B $build -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
    -DQUINDELIA_CROSS_TRIPLE=$triple \
    -DBUILD_TESTING=ON -DQUINDELIA_GTEST_SOURCE=/usr/src/googletest \
    -DQUINDELIA_WERROR=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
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
  echo "$triple $(( built - began )) $(( $(date +%s) - built ))" >"$build/times"
}

# A pool of two: a new architecture starts as soon as either ends.
declare -A running=()
failed=()
finish() {  # waits for whichever runs ends first, shows its log
  local pid=0 status=0 triple
  wait -n -p pid "${!running[@]}" || status=$?
  triple=${running[$pid]}
  unset "running[$pid]"
  [ $status -eq 0 ] || failed+=("$triple")
  cat "build-$triple/step.log"
}
for triple in "${cross_triples[@]}"; do
  [ ${#running[@]} -lt 2 ] || finish
  mkdir -p "build-$triple"
  (arch_one "$triple") >"build-$triple/step.log" 2>&1 &
  running[$!]=$triple
done
while [ ${#running[@]} -gt 0 ]; do finish; done
[ ${#failed[@]} -eq 0 ] || fail "failed on ${failed[*]} (logs above)"
echo
echo "architecture            build  run (seconds)"
for triple in "${cross_triples[@]}"; do printf '%-23s %5s %5s\n' $(cat "build-$triple/times"); done
