# Fuzzing under the sanitizers: the MIDI encoder, the MIDI reader (with the
# score writer behind it and libxml2 checking every score), the audio path
# (what the reader accepts, played on the piano, with a bound on what playing
# holds in proportion to the file) and the radio's server address, with
# memory limits that a score out of proportion to its file would pass. The
# reader's corpus, which the audio path shares, starts from real pieces and
# files of every layout the reader accepts. The four run at once for 90 s on
# the two cores: 45 s of a core each.
quiet cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF \
  -DQUINDELIA_FUZZ=ON -DQUINDELIA_WERROR=ON -DQUINDELIA_HARDENING=OFF \
  "-DCMAKE_CXX_FLAGS=-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
quiet cmake --build build-fuzz -j2 --target midi_encoder_fuzzer midi_reader_fuzzer audio_fuzzer \
  stream_url_fuzzer
fuzz() {  # fuzzes target $1 with the corpus $2 in the directory $3
  "$root/build-fuzz/tests/$1_fuzzer" -max_total_time=${FUZZ_SECONDS:-90} \
    -max_len=16384 -rss_limit_mb=1024 -malloc_limit_mb=256 -print_final_stats=1 \
    "$3" "$root/tests/fuzz/$2" >"$3/log" 2>&1
}
pids=() dirs=()
for target in midi_encoder:corpus midi_reader:reader_corpus audio:reader_corpus stream_url:url_corpus; do
  dir=$(mktemp -d)
  (cd "$dir" && fuzz "${target%%:*}" "${target#*:}" "$dir") &
  pids+=($!) dirs+=("$dir:${target%%:*}")
done
found=0
for i in "${!pids[@]}"; do
  dir=${dirs[$i]%%:*} fuzzer=${dirs[$i]#*:}_fuzzer
  if ! wait "${pids[$i]}"; then
    tail -n 60 "$dir/log"; echo "FAILED: $fuzzer found a fault"; found=1
  fi
  echo "$fuzzer:"
  grep -E "^Done|stat::number_of_executed_units" "$dir/log" || true
  rm -rf "$dir"
done
[ $found -eq 0 ] || fail "a fuzzer found a fault"
