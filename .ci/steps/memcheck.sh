# valgrind memcheck of one whole run of the program.
dir=$(mktemp -d)
status=0
(cd "$dir" && valgrind --leak-check=full --show-leak-kinds=all \
  --errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
  "$root/build/quindelia" >"$dir/report" 2>"$dir/memcheck") || status=$?
cat "$dir/memcheck"
[ "$status" -eq 0 ] || fail "valgrind exited with $status"
grep -q "All heap blocks were freed" "$dir/memcheck"
grep -q "ERROR SUMMARY: 0 errors" "$dir/memcheck"
rm -rf "$dir"
