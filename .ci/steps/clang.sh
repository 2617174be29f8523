# clang++ with warnings as errors, and its tests.
quiet cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DQUINDELIA_WERROR=ON
cmake --build build-clang -j2
ctest --test-dir build-clang --output-on-failure -j2
