# The Debian package, made as doc/building.md shows: its hardening, its contents
# and lintian's view of it; then installed, used and removed.
rm -f build-deb/*.deb
quiet bash -euo pipefail -c "$(deb_commands)"
deb=build-deb/quindelia_${version}_$(dpkg --print-architecture).deb
ls -l "$deb"
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
grep -q libc6 <<<"$(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$deb" Section)" = sound ]
# Installed-Size as dpkg-gencontrol counts it, whatever the filesystem:
# each file rounded up to a KiB, one KiB for each directory.
counted=$(dpkg-deb -c "$deb" | awk '$6 != "./" {
  kib += ($1 ~ /^d/) ? 1 : int(($3 + 1023) / 1024) } END { print kib }')
[ "$(dpkg-deb -f "$deb" Installed-Size)" = "$counted" ] ||
  fail "Installed-Size is $(dpkg-deb -f "$deb" Installed-Size), not $counted"
grep -q "quindelia $version" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/quindelia.1.gz | zcat)
grep -q "quindelia $version" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/quindelia-score.1.gz | zcat)
# The audio programs, where the build machine has their libraries (as CI's
# has): the package depends on those libraries' packages, carries the piano
# and the radio's unit, and keeps the radio's settings as a conffile.
audio_programs=(quindelia-audio quindelia-radio)
for library in libfluidsynth3 libopusenc0 libebur128-1 libmp3lame0; do
  grep -q "$library" <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the package does not depend on $library"
done
for page in "${audio_programs[@]}"; do
  grep -q "quindelia $version" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/$page.1.gz | zcat)
done
listing=$(dpkg-deb -c "$deb")
grep -q ' ./usr/share/quindelia/piano.sf3$' <<<"$listing" || fail "the package has no piano"
grep -q ' ./lib/systemd/system/quindelia-radio.service$' <<<"$listing" ||
  fail "the package has no unit for the radio"
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/default/quindelia-radio ] ||
  fail "the radio's settings are not a conffile"

# The packaged program is hardened as Debian hardens its own. Control-flow
# protection marks a program only when every object linked into it carries
# the mark: where the C library's start-up objects lack it (Debian 12), the
# program's own objects are checked for it instead, and hardening-check is
# told not to ask.
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
cf_option=()
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  startup=$(g++ -print-file-name=Scrt1.o)
  if ! grep -q 'x86 feature: IBT, SHSTK' <<<"$(readelf -n "$startup")"; then
    echo "$startup carries no control-flow mark; checking the program's objects"
    for object in build-deb/CMakeFiles/quindelia.dir/src/*.o \
                  build-deb/CMakeFiles/quindelia-score.dir/src/*.o \
                  build-deb/CMakeFiles/quindelia-audio.dir/src/*.o \
                  build-deb/CMakeFiles/quindelia-radio.dir/src/*.o \
                  build-deb/CMakeFiles/quindelia_audio.dir/src/*/*.o \
                  build-deb/CMakeFiles/quindelia_radio.dir/src/*/*.o \
                  build-deb/CMakeFiles/quindelia_core.dir/src/*/*.o; do
      grep -q 'x86 feature: IBT, SHSTK' <<<"$(readelf -n "$object")" ||
        fail "$object was built without -fcf-protection"
    done
    cf_option=(--nocfprotection)
  fi
fi
# The radio's unit, settings and page name Debian's places, as the page
# on the radio says.
.ci/check_radio_files.sh "$unpacked" "$unpacked/lib/systemd/system/quindelia-radio.service" \
  "$unpacked/usr/share/man/man1/quindelia-radio.1.gz" doc/audio-and-radio.md
hardening-check "${cf_option[@]}" "$unpacked/usr/bin/quindelia"
hardening-check "${cf_option[@]}" "$unpacked/usr/bin/quindelia-score"
for program in "${audio_programs[@]}"; do
  hardening-check "${cf_option[@]}" "$unpacked/usr/bin/$program"
done
rm -rf "$unpacked"
lintian --allow-root -I --fail-on error "$deb" | tee build-deb/lintian.log
if grep -i hardening build-deb/lintian.log; then fail "lintian finds hardening missing"; fi

# dpkg waits for its lock while another holds it (lib.sh). A check that
# fails from here on leaves the package purged, as the end of the step does.
dpkg_waiting -i "$deb"
trap 'dpkg_waiting -P quindelia >/dev/null || true' EXIT
same_piece "the installed package" quindelia
same_score "the installed package" quindelia-score
man -w quindelia
man -w quindelia-score
# The installed audio program finds the installed piano.
dir=$(mktemp -d)
"$root/build/tests/piece_of_seed" -15778 "$dir/p.mid"
[ "$(quindelia-audio "$dir/p.mid")" = "$dir/p.opus" ] || fail "the installed quindelia-audio"
(quindelia-radio --version)
man -w quindelia-audio
man -w quindelia-radio
if command -v systemctl >/dev/null && [ "$(systemctl is-enabled quindelia-radio 2>/dev/null)" = enabled ]; then
  fail "the radio's service is enabled on install"
fi
rm -rf "$dir"
# Removed, the package leaves only its conffile, as Debian's packages do;
# purged, nothing.
dpkg_waiting -r quindelia
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | while read -r file; do
  [ "$file" = /etc/default/quindelia-radio ] || [ ! -e "$file" ] || fail "$file is left after dpkg -r"
done
dpkg_waiting -P quindelia
trap - EXIT
[ ! -e /etc/default/quindelia-radio ] || fail "/etc/default/quindelia-radio is left after dpkg -P"
if command -v quindelia || command -v quindelia-score || command -v quindelia-audio ||
   command -v quindelia-radio; then
  fail "a program is left after dpkg -r"
fi
