# clang-tidy and cppcheck over the program's sources, and over the audio
# programs' where README's build made them.
audio_sources=()
if [ -x build/quindelia-audio ] && [ -x build/quindelia-radio ]; then
  audio_sources=(src/audio_main.cpp src/radio_main.cpp src/audio/*.cpp src/radio/*.cpp)
fi
clang-tidy -p build --quiet src/main.cpp src/score_main.cpp src/compose/*.cpp \
  src/output/*.cpp src/midi_file/*.cpp src/score/*.cpp src/chain/*.cpp src/files/*.cpp src/options/*.cpp "${audio_sources[@]}"
cppcheck --enable=warning,style,performance,portability --std=c++17 \
  --error-exitcode=1 --inline-suppr --suppressions-list=.cppcheck-suppressions \
  -I src --quiet src
