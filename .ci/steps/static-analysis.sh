# clang-tidy and cppcheck over the program's sources, and over the audio
# programs' where README's build made them; clang-tidy on both cores.
audio_sources=()
if [ -x build/quindelia-audio ] && [ -x build/quindelia-radio ]; then
  audio_sources=(src/audio_main.cpp src/radio_main.cpp src/audio/*.cpp src/radio/*.cpp)
fi
printf '%s\n' src/main.cpp src/score_main.cpp src/compose/*.cpp src/output/*.cpp \
  src/midi_file/*.cpp src/score/*.cpp src/chain/*.cpp src/files/*.cpp src/options/*.cpp \
  "${audio_sources[@]}" |
  xargs -P 2 -n 4 clang-tidy -p build --quiet ||
  fail "clang-tidy finds fault with a source (see above)"
cppcheck --enable=warning,style,performance,portability --std=c++17 \
  --error-exitcode=1 --inline-suppr --suppressions-list=.cppcheck-suppressions \
  -I src --quiet src
