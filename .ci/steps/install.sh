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
rm -rf "$prefix"
