# A minute each of fuzzing the MIDI encoder, the MIDI reader (with the
# score writer behind it and libxml2 checking every score) and the radio's
# server address under the sanitizers, with memory limits that a score out
# of proportion to its file would pass. The reader's corpus starts from real
# pieces.
install_missing libxml2-dev
quiet cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF \
  -DQUINDELIA_FUZZ=ON -DQUINDELIA_WERROR=ON -DQUINDELIA_HARDENING=OFF \
  "-DCMAKE_CXX_FLAGS=-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake --build build-fuzz -j2 --target midi_encoder_fuzzer midi_reader_fuzzer stream_url_fuzzer
for target in midi_encoder:corpus midi_reader:reader_corpus stream_url:url_corpus; do
  fuzzer=${target%%:*}_fuzzer corpus=$root/tests/fuzz/${target#*:}
  dir=$(mktemp -d)
  (cd "$dir" && "$root/build-fuzz/tests/$fuzzer" -max_total_time=${FUZZ_SECONDS:-60} \
    -max_len=16384 -rss_limit_mb=1024 -malloc_limit_mb=256 -print_final_stats=1 "$dir" "$corpus" \
    >"$dir/log" 2>&1) || { tail -n 60 "$dir/log"; fail "$fuzzer found a fault"; }
  echo "$fuzzer:"
  grep -E "^Done|stat::number_of_executed_units" "$dir/log"
  rm -rf "$dir"
done
