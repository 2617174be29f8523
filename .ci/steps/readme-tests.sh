# The test command of README.md, word for word, in the build directory of the
# run command. Between them the two commands compile every source once with
# g++, so their output holding no compiler warning is the check that g++
# builds the project with warnings as errors.
tests=$(test_command)
echo "test command: $tests"
log=$(mktemp)
eval "$tests" 2>&1 | tee "$log"
mv "$log" build/readme-tests.log
grep -q 'set(CMAKE_CXX_COMPILER_ID "GNU")' build/CMakeFiles/*/CMakeCXXCompiler.cmake ||
  fail "README's build did not use g++"
# A compiler's warning: "file:line:column: warning: ..." or "cc1plus: warning: ...".
if grep -E '^[^ :]+(:[0-9]+)*: warning: ' build/readme-run.log build/readme-tests.log; then
  fail "g++ warns while building (see above): with warnings as errors it would fail"
fi
echo "g++ built every source without a warning"
