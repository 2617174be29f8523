# The 64-bit and 32-bit Windows programs under wine: their protections, their
# imports, the piece and the report, the scores, a failure, the whole test
# suite and the zip that carries the programs.
# The two go at once, each in a process of its own with its own log and its
# own wine prefix.
win_one() {  # builds and checks the $1-bit programs
  local bits=$1
  if [ $bits = 64 ]; then
    triple=x86_64-w64-mingw32 toolchain=cmake/mingw-w64-x86_64.cmake
    wine=/usr/lib/wine/wine64
    protections="HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT"
  else
    triple=i686-w64-mingw32 toolchain=cmake/mingw-w64-i686.cmake
    wine=/usr/lib/wine/wine
    protections="DYNAMIC_BASE NX_COMPAT"
  fi
  build=build-win$bits
  echo "-- Windows, $bits-bit"
  quiet cmake -S . -B $build -DCMAKE_TOOLCHAIN_FILE=$toolchain \
    -DBUILD_TESTING=ON -DQUINDELIA_GTEST_SOURCE=/usr/src/googletest \
    -DCMAKE_CROSSCOMPILING_EMULATOR=$wine -DQUINDELIA_WERROR=ON
  cmake --build $build -j2
  exe=$build/quindelia.exe

  # Only the system's DLLs, and the loader's protections: address space
  # layout randomisation (with high entropy on 64-bit) and no execution of
  # data, from mingw's linker defaults.
  for program in $exe $build/quindelia-score.exe; do
    headers=$($triple-objdump -p $program)
    grep "DLL Name" <<<"$headers"
    if grep "DLL Name" <<<"$headers" | grep -viE "kernel32|msvcrt"; then
      fail "$program needs DLLs beyond the system's"
    fi
    characteristics=$(grep -A4 '^DllCharacteristics' <<<"$headers")
    echo "$characteristics"
    for flag in $protections; do
      grep -qw "$flag" <<<"$characteristics" || fail "$program lacks $flag"
    done
  done

  # One wineserver for the prefix, instead of one started by every test; it
  # is stopped on the way out, also when a check fails.
  export WINEPREFIX=$root/$build/wineprefix WINEARCH=win$bits
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver64 -p
  trap '/usr/lib/wine/wineserver64 -k || true' EXIT
  REPORT_EOL=$'\r\n' same_piece "Windows $bits-bit" $wine "$root/$exe"
  same_score "Windows $bits-bit" $wine "$root/$build/quindelia-score.exe"
  same_scores "Windows $bits-bit" $wine "$root/$build/tests/score_of_seed.exe"

  # A directory in the way of the name: the report, the open error, status 1
  # and nothing written. The program under wine reads the real clock, so a
  # directory stands at the name of every second of the next minutes.
  dir=$(mktemp -d)
  now=$(date +%s)
  for t in $(seq $(( now - 2 )) $(( now + 300 ))); do
    mkdir "$dir/$(TZ=UTC LC_ALL=C date -d "@$t" +Piece_%a_%b_%d_%H_%M_%S_%Y.mid)"
  done
  status=0
  (cd "$dir" && TZ=UTC $wine "$root/$exe" >"$dir.report" </dev/null) || status=$?
  [ $status -eq 1 ] || fail "a directory in the way ended with status $status, not 1"
  name=$(sed -n 's/^My new piano piece is in the file \(.*\)\.\r$/\1/p' "$dir.report")
  [ -d "$dir/$name" ] || fail "the report names '$name', not a directory in the way"
  cmp <(expected_report "$name" $'\r\n'; printf 'Error opening file %s.\r\n' "$name") \
    "$dir.report" || fail "the report of a directory in the way"
  [ -z "$(find "$dir" -type f)" ] || fail "a file was written"
  echo "a directory in the way: status 1, the report and the open error"
  rm -rf "$dir" "$dir.report"

  ctest --test-dir $build --output-on-failure -j2

  # The zip: the program, the README and the licence, and the program in it
  # writes the piece of its second.
  rm -f $build/*.zip
  (cd $build && quiet cpack -G ZIP)
  zip=$build/quindelia-$version-win$bits.zip
  ls -l "$zip"
  unzip -l "$zip"
  unpacked=$(mktemp -d)
  unzip -q "$zip" -d "$unpacked"
  for file in quindelia.exe quindelia-score.exe README.md LICENSE.txt; do
    test -f "$unpacked/quindelia-$version-win$bits/$file"
  done
  links_lead_somewhere "$unpacked/quindelia-$version-win$bits"
  REPORT_EOL=$'\r\n' same_piece "the zip's $bits-bit program" $wine \
    "$unpacked/quindelia-$version-win$bits/quindelia.exe"
  same_score "the zip's $bits-bit score program" $wine \
    "$unpacked/quindelia-$version-win$bits/quindelia-score.exe"
  rm -rf "$unpacked"
  /usr/lib/wine/wineserver64 -k
  trap - EXIT
  unset WINEPREFIX WINEARCH
}
pids=()
for bits in 64 32; do
  mkdir -p build-win$bits
  (win_one $bits) >build-win$bits/step.log 2>&1 &
  pids+=($!)
done
failed=0
for i in 0 1; do
  wait "${pids[$i]}" || failed=1
  cat "build-win$(( i == 0 ? 64 : 32 ))/step.log"
done
[ $failed -eq 0 ] || fail "a Windows build failed its checks (above)"
