# The same piece again, under faketime, as doc/composer.md shows.
dir=$(mktemp -d)
(cd "$dir" && TZ=UTC faketime '2026-12-13 13:42:37' "$root/build/quindelia" >report)
test -f "$dir/Piece_Sun_Dec_13_13_42_37_2026.mid"
piece_of_its_name "$dir"
rm -rf "$dir"
