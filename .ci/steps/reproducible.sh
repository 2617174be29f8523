# The packages are reproducible: the .deb and both zips, built twice from
# clones in two directories, at two times, under two umasks and two locales,
# are identical files. Their one time comes from the last commit.
built=()
for build in first second; do
  dir=$(mktemp -d "/tmp/quindelia-$build-XXXXXX")
  git clone -q "$root" "$dir/quindelia"
  if [ $build = first ]; then mask=022 locale=C.UTF-8; else mask=077 locale=de_DE.UTF-8; fi
  (
    cd "$dir/quindelia"
    umask $mask
    export LC_ALL=$locale
    quiet cmake -S . -B build-deb -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr
    cmake --build build-deb -j2 >/dev/null
    (cd build-deb && umask 022 && quiet cpack -G DEB)
    for bits in 64 32; do
      if [ $bits = 64 ]; then arch=x86_64; else arch=i686; fi
      quiet cmake -S . -B build-win$bits -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$arch.cmake
      cmake --build build-win$bits -j2 >/dev/null
      (cd build-win$bits && quiet cpack -G ZIP)
    done
  )
  built+=("$dir")
  echo "$build build in $dir (umask $mask, $locale):"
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
