# clang-tidy and cppcheck over the program's sources.
clang-tidy -p build --quiet src/main.cpp src/score_main.cpp src/compose/*.cpp \
  src/output/*.cpp src/score/*.cpp src/chain/*.cpp
cppcheck --enable=warning,style,performance,portability --std=c++17 \
  --error-exitcode=1 --inline-suppr --suppressions-list=.cppcheck-suppressions \
  -I src --quiet src
