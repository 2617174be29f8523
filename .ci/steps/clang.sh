# clang++ with warnings as errors, and its tests; without debug information,
# which changes no code and only lengthens the build.
quiet cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DQUINDELIA_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
quiet cmake --build build-clang -j2
ctest --test-dir build-clang --output-on-failure -j2
