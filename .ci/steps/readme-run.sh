# The run command of README.md, word for word, on a fresh build directory:
# it makes a piece and builds no test. What it prints is kept for the
# warnings check of the next step.
run=$(run_command)
echo "run command: $run"
rm -rf build
began=$(date +%s)
log=$(mktemp)
eval "$run" 2>&1 | tee "$log"
mv "$log" build/readme-run.log
echo "a piece in $(( $(date +%s) - began )) s"
rm -v Piece_*.mid
if find build -name '*_test' -type f | grep .; then
  fail "the run command built tests"
fi
