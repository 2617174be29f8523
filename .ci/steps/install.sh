# The install of doc/building.md into a scratch prefix.
prefix=$(mktemp -d)
cmake --install build --prefix "$prefix"
test -x "$prefix/bin/quindelia"
test -x "$prefix/bin/quindelia-score"
# The pages themselves are checked for groff warnings by the test suite.
zcat "$prefix/share/man/man1/quindelia.1.gz" | cmp - build/quindelia.1
zcat "$prefix/share/man/man1/quindelia-score.1.gz" | cmp - build/quindelia-score.1
cmp "$prefix/share/doc/quindelia/copyright" LICENSE
zcat "$prefix/share/doc/quindelia/changelog.gz" | head -n 1 | grep -q "^quindelia ($version) "
links_lead_somewhere "$prefix/share/doc/quindelia"
rm -rf "$prefix"
# The audio programs, where README's build made them: the programs, their
# pages, the piano, and the radio's unit and settings under the prefix.
if [ -x build/quindelia-audio ] && [ -x build/quindelia-radio ]; then
  prefix=$(mktemp -d)
  cmake --install build --prefix "$prefix" >/dev/null
  test -x "$prefix/bin/quindelia-audio"
  zcat "$prefix/share/man/man1/quindelia-audio.1.gz" | cmp - build/quindelia-audio.1
  cmp "$prefix/share/quindelia/piano.sf3" web/piano.sf3
  # The radio's unit, settings and page, made by the install for its
  # prefix, name the files there; installed for the prefix configured
  # (/usr/local, under DESTDIR), the files that doc/audio-and-radio.md names.
  .ci/check_radio_files.sh / "$prefix/lib/systemd/system/quindelia-radio.service" \
    "$prefix/share/man/man1/quindelia-radio.1.gz"
  rm -rf "$prefix"
  staged=$(mktemp -d)
  DESTDIR=$staged cmake --install build >/dev/null
  configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/CMakeCache.txt)
  .ci/check_radio_files.sh "$staged" "$staged$configured/lib/systemd/system/quindelia-radio.service" \
    "$staged$configured/share/man/man1/quindelia-radio.1.gz" doc/audio-and-radio.md
  rm -rf "$staged"
fi
