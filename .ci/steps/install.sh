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
  for page in quindelia-audio quindelia-radio; do
    test -x "$prefix/bin/$page"
    zcat "$prefix/share/man/man1/$page.1.gz" | cmp - "build/$page.1"
  done
  cmp "$prefix/share/quindelia/piano.sf3" web/piano.sf3
  test -f "$prefix/lib/systemd/system/quindelia-radio.service"
  test -f "$prefix/etc/default/quindelia-radio"
  rm -rf "$prefix"
fi
