# The packages are reproducible: the .deb and both zips, built twice from
# clones in two directories on two filesystems (the disk, and tmpfs under
# /dev/shm), at two times, in two time zones, under two umasks and two
# locales, are identical files. Their one time comes from the last commit.
# The package commands are doc/building.md's, umask 022 included.
built=() filesystems=()
for build in first second; do
  if [ $build = first ]; then
    parent=/tmp mask=022 locale=C.UTF-8 zone=UTC
  else
    parent=/dev/shm mask=077 locale=de_DE.UTF-8 zone=Asia/Tokyo
  fi
  dir=$(mktemp -d "$parent/quindelia-$build-XXXXXX")
  filesystems+=("$(stat -f -c %T "$dir")")
  git clone -q "$root" "$dir/quindelia"
  (
    cd "$dir/quindelia"
    umask $mask
    export LC_ALL=$locale TZ=$zone
    quiet bash -euo pipefail -c "$(deb_commands)"
    for bits in 64 32; do
      if [ $bits = 64 ]; then arch=x86_64; else arch=i686; fi
      quiet cmake -S . -B build-win$bits -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$arch.cmake
      cmake --build build-win$bits -j2 >/dev/null
      (cd build-win$bits && quiet cpack -G ZIP)
    done
  )
  built+=("$dir")
  echo "$build build in $dir (${filesystems[-1]}, umask $mask, $locale, $zone):"
  (cd "$dir/quindelia" && sha256sum build-deb/*.deb build-win64/*.zip build-win32/*.zip)
  sleep 2  # the second build starts at another second
done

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
first=${built[0]}/quindelia second=${built[1]}/quindelia
differ=0
for package in build-deb/quindelia_${version}_$(dpkg --print-architecture).deb \
    build-win64/quindelia-$version-win64.zip build-win32/quindelia-$version-win32.zip; do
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
rm -rf "${built[@]}"
