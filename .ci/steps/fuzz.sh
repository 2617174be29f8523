# A minute of fuzzing the MIDI encoder under the sanitizers.
quiet cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF \
  -DQUINDELIA_FUZZ=ON -DQUINDELIA_WERROR=ON -DQUINDELIA_HARDENING=OFF \
  "-DCMAKE_CXX_FLAGS=-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake --build build-fuzz -j2 --target midi_encoder_fuzzer
dir=$(mktemp -d)
(cd "$dir" && "$root/build-fuzz/tests/midi_encoder_fuzzer" -max_total_time=60 \
  -max_len=16384 -print_final_stats=1 "$dir" "$root/tests/fuzz/corpus" \
  >"$dir/log" 2>&1) || { tail -n 60 "$dir/log"; fail "the fuzzer found a fault"; }
grep -E "^Done|stat::number_of_executed_units" "$dir/log"
rm -rf "$dir"
