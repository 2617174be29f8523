# AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite. The
# hardening is off here: the C library's fortified calls would go round the
# sanitizers' own checks.
quiet cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DQUINDELIA_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug -DQUINDELIA_HARDENING=OFF \
  "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build build-asan -j2
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2
