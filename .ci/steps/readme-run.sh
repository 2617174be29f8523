# The run command of README.md, word for word, on a fresh build directory:
# it makes a piece and builds no test.
run=$(run_command)
echo "run command: $run"
rm -rf build
began=$(date +%s)
eval "$run"
echo "a piece in $(( $(date +%s) - began )) s"
rm -v Piece_*.mid
if find build -name '*_test' -type f | grep .; then
  fail "the run command built tests"
fi
