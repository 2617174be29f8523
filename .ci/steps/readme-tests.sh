# The test command of README.md, word for word, in the build directory of the
# run command.
tests=$(test_command)
echo "test command: $tests"
eval "$tests"
