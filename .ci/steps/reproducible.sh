# The packages are reproducible: the .deb that the deb step made and the
# zips that the windows step made, in this clone on the disk, are made once
# more from a second clone on tmpfs under /dev/shm, at another time, in
# another time zone, under another umask and another locale, and must be
# identical files. Their one time comes from the last commit. The package
# commands are doc/building.md's, umask 022 included.
packages=(build-deb/quindelia_${version}_$(dpkg --print-architecture).deb
  build-win64/quindelia-$version-win64.zip build-win32/quindelia-$version-win32.zip)
for package in "${packages[@]}"; do
  [ -f "$package" ] || fail "$package is missing: the deb and windows steps make it"
done
sleep 1  # the second build starts at another second
dir=$(mktemp -d /dev/shm/quindelia-second-XXXXXX)
# The second clone is in memory: it goes, also when a check fails.
trap 'rm -rf "$dir"' EXIT
filesystems=("$(stat -f -c %T "$root")" "$(stat -f -c %T "$dir")")
git clone -q "$root" "$dir/quindelia"
(
  cd "$dir/quindelia"
  umask 077
  export LC_ALL=de_DE.UTF-8 TZ=Asia/Tokyo
  quiet bash -euo pipefail -c "$(deb_commands)"
  for bits in 64 32; do
    if [ $bits = 64 ]; then arch=x86_64; else arch=i686; fi
    quiet cmake -S . -B build-win$bits -DBUILD_TESTING=OFF \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$arch.cmake
    quiet cmake --build build-win$bits -j2
    (cd build-win$bits && quiet cpack -G ZIP)
  done
)
echo "the second build in $dir (${filesystems[1]}, umask 077, de_DE.UTF-8, Asia/Tokyo):"
(cd "$dir/quindelia" && sha256sum "${packages[@]}")

# Without diffoscope, a mismatch shows as the two listings of the archive
# (members, sizes, dates, modes) and the members whose contents differ.
show_difference() {
  local a=$1 b=$2 listing=()
  case $a in
    *.deb) listing=(dpkg-deb -c)
           dpkg-deb -R "$a" "$scratch/a"; dpkg-deb -R "$b" "$scratch/b" ;;
    *.zip) listing=(zipinfo -l)
           unzip -q "$a" -d "$scratch/a"; unzip -q "$b" -d "$scratch/b" ;;
  esac
  diff <("${listing[@]}" "$a") <("${listing[@]}" "$b") || true
  diff -r "$scratch/a" "$scratch/b" || true
  rm -rf "${scratch:?}/a" "${scratch:?}/b"
}
[ "${filesystems[0]}" != "${filesystems[1]}" ] ||
  fail "both builds ran on ${filesystems[0]}: /dev/shm should be tmpfs"
scratch=$(mktemp -d)
first=$root second=$dir/quindelia
differ=0
for package in "${packages[@]}"; do
  if cmp -s "$first/$package" "$second/$package"; then continue; fi
  differ=1
  echo "$package differs between the two builds:"
  if command -v diffoscope >/dev/null; then
    diffoscope "$first/$package" "$second/$package" | head -n 200 || true
  else
    show_difference "$first/$package" "$second/$package"
  fi
done
rm -rf "$scratch"
[ $differ -eq 0 ] || fail "the packages are not reproducible"
echo "both builds gave the same three packages, byte for byte"
rm -rf "$dir"
trap - EXIT
