# g++ with warnings as errors (its tests ran in the test command).
quiet cmake -S . -B build-gcc-werror -DCMAKE_CXX_COMPILER=g++ -DQUINDELIA_WERROR=ON
cmake --build build-gcc-werror -j2
