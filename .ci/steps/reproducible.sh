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
    case $package in
      *.deb) listing() { dpkg-deb -c "$1"; ar tv "$1"; } ;;
      *.zip) listing() { unzip -lv "$1"; zipinfo "$1"; } ;;
    esac
    diff <(listing "$first/$package") <(listing "$second/$package") || true
  fi
done
[ $differ -eq 0 ] || fail "the packages are not reproducible"
echo "both builds gave the same three packages, byte for byte"
rm -rf "${built[@]}"
