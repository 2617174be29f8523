# The audio programs: quindelia-audio (a piece as Ogg Opus) and
# quindelia-radio (an endless chain of pieces to a file or an Icecast
# server). They use Debian's FluidSynth, libopusenc, libebur128 and LAME, found with
# pkg-config (the radio speaks to Icecast on a socket of its own), and are built only where those are found for this machine:
# not in cross builds, not for Windows, not for WebAssembly, whose programs
# need nothing but the C++ standard library. Configure says which were
# built and, if not, why.
option(QUINDELIA_AUDIO "Build quindelia-audio and quindelia-radio where their libraries are found" ON)

set(QUINDELIA_AUDIO_BUILT OFF)
set(QUINDELIA_RADIO_BUILT OFF)
set(QUINDELIA_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/quindelia)

if(NOT QUINDELIA_AUDIO)
  set(audio_why "QUINDELIA_AUDIO is OFF")
elseif(CMAKE_CROSSCOMPILING OR WIN32 OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(audio_why "built only natively on Linux, where Debian's audio libraries are")
else()
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    set(audio_why "pkg-config is not installed")
  else()
    # Each library: the name of its imported target (PkgConfig::QUINDELIA_...),
    # its pkg-config module, and what configure says when it is missing.
    set(audio_libraries
      "FLUIDSYNTH|fluidsynth>=2.2|fluidsynth (libfluidsynth-dev)"
      "OPUSENC|libopusenc|libopusenc (libopusenc-dev)"
      "EBUR128|libebur128|libebur128 (libebur128-dev)"
      "LAME|lame|LAME (libmp3lame-dev)")
    set(missing)
    foreach(library IN LISTS audio_libraries)
      string(REPLACE "|" ";" fields "${library}")
      list(GET fields 0 target)
      list(GET fields 1 module)
      list(GET fields 2 package)
      pkg_check_modules(QUINDELIA_${target} QUIET IMPORTED_TARGET ${module})
      if(NOT QUINDELIA_${target}_FOUND)
        list(APPEND missing "${package}")
      endif()
    endforeach()
    if(NOT missing)
      # The libraries found are this machine's: a build for another target
      # on it (-m32 with g++-multilib, say) cannot link them.
      include(CheckCXXSourceCompiles)
      set(CMAKE_REQUIRED_LIBRARIES PkgConfig::QUINDELIA_FLUIDSYNTH PkgConfig::QUINDELIA_OPUSENC
        PkgConfig::QUINDELIA_EBUR128 PkgConfig::QUINDELIA_LAME)
      check_cxx_source_compiles("
        #include <ebur128.h>
        #include <fluidsynth.h>
        #include <lame/lame.h>
        #include <opus/opusenc.h>
        int main() {
          delete_fluid_settings(new_fluid_settings());
          lame_close(lame_init());
          ebur128_state* meter = ebur128_init(2, 48000, EBUR128_MODE_I);
          ebur128_destroy(&meter);
          return ope_get_abi_version();
        }"
        QUINDELIA_AUDIO_LIBRARIES_LINK)
      unset(CMAKE_REQUIRED_LIBRARIES)
    endif()
    if(missing)
      string(REPLACE ";" ", " audio_why "not found: ${missing}")
    elseif(NOT QUINDELIA_AUDIO_LIBRARIES_LINK)
      set(audio_why "the libraries found do not link for this target")
    else()
      set(QUINDELIA_AUDIO_BUILT ON)
      set(QUINDELIA_RADIO_BUILT ON)
    endif()
  endif()
endif()
if(NOT QUINDELIA_AUDIO_BUILT)
  set(radio_why "${audio_why}")
endif()

# One of the audio programs: a thin entry point on its library, told the
# version it prints.
function(quindelia_audio_program name source library)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${library})
  target_compile_definitions(${name} PRIVATE QUINDELIA_VERSION="${PROJECT_VERSION}")
endfunction()

if(QUINDELIA_AUDIO_BUILT)
  message(STATUS "quindelia-audio: built (fluidsynth ${QUINDELIA_FLUIDSYNTH_VERSION}, "
    "libopusenc ${QUINDELIA_OPUSENC_VERSION}, libebur128 ${QUINDELIA_EBUR128_VERSION}, "
    "LAME ${QUINDELIA_LAME_VERSION})")
  # The piano, beside the programs of the build directory.
  configure_file(${PROJECT_SOURCE_DIR}/web/piano.sf3 ${PROJECT_BINARY_DIR}/piano.sf3 COPYONLY)

  # Rendering and encoding a piece, and the pieces of the chain in memory.
  add_library(quindelia_audio STATIC
    src/audio/sound_font.cpp
    src/audio/midi_sequence.cpp
    src/audio/room.cpp
    src/audio/piano_synth.cpp
    src/audio/loudness.cpp
    src/audio/piece_tags.cpp
    src/audio/opus_stream.cpp
    src/audio/mp3_stream.cpp
    src/audio/piece_audio.cpp
    src/audio/audio_files.cpp
    src/audio/ogg_pages.cpp)
  target_link_libraries(quindelia_audio PUBLIC quindelia_core quindelia_sound
    PkgConfig::QUINDELIA_FLUIDSYNTH PkgConfig::QUINDELIA_OPUSENC PkgConfig::QUINDELIA_EBUR128
    PkgConfig::QUINDELIA_LAME)
  target_compile_definitions(quindelia_audio PRIVATE
    QUINDELIA_DATA_DIR="${QUINDELIA_DATA_DIR}")

  quindelia_audio_program(quindelia-audio src/audio_main.cpp quindelia_audio)
else()
  message(STATUS "quindelia-audio: not built (${audio_why})")
endif()

if(QUINDELIA_RADIO_BUILT)
  message(STATUS "quindelia-radio: built")
  find_package(Threads REQUIRED)
  add_library(quindelia_radio STATIC
    src/radio/radio_piece.cpp
    src/radio/stream_url.cpp
    src/radio/radio_options.cpp
    src/radio/radio_file.cpp
    src/radio/radio_signals.cpp
    src/radio/stream_clock.cpp
    src/radio/stream_end.cpp
    src/radio/name_lookup.cpp
    src/radio/icecast_login.cpp
    src/radio/icecast_metadata.cpp
    src/radio/icecast_source.cpp
    src/radio/service_notice.cpp
    src/radio/radio_schedule.cpp
    src/radio/radio_loop.cpp
    src/radio/radio_mp3.cpp
    src/radio/live_radio.cpp)
  target_link_libraries(quindelia_radio PUBLIC quindelia_audio Threads::Threads)
  target_compile_definitions(quindelia_radio PRIVATE QUINDELIA_VERSION="${PROJECT_VERSION}")
  quindelia_audio_program(quindelia-radio src/radio_main.cpp quindelia_radio)
else()
  message(STATUS "quindelia-radio: not built (${radio_why})")
endif()

# What the audio programs install: the programs, the piano with its licence
# beside it, and for the radio a systemd unit (not enabled: an administrator
# enables it) with its settings in /etc/default and its manual page, which
# name each other's files as cmake/radio-files.cmake places them for the
# prefix of the install: made for it by the install itself
# (cmake/radio-install.cmake.in), and here for the prefix configured, as
# the build directory's copies that the tests read.
set(QUINDELIA_AUDIO_MANPAGES)
if(QUINDELIA_AUDIO_BUILT)
  install(TARGETS quindelia-audio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES web/piano.sf3 web/PIANO-LICENSE
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quindelia)
  list(APPEND QUINDELIA_AUDIO_MANPAGES ${PROJECT_BINARY_DIR}/quindelia-audio.1)
endif()
if(QUINDELIA_RADIO_BUILT)
  install(TARGETS quindelia-radio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND QUINDELIA_AUDIO_MANPAGES ${PROJECT_BINARY_DIR}/quindelia-radio.1)
  include(${PROJECT_SOURCE_DIR}/cmake/radio-files.cmake)
  quindelia_radio_paths("${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_BINDIR}"
    "${CMAKE_INSTALL_SYSCONFDIR}" "${CMAKE_INSTALL_DATADIR}" "${CMAKE_INSTALL_MANDIR}")
  configure_file(doc/quindelia-radio.service.in quindelia-radio.service @ONLY)
  configure_file(doc/quindelia-radio.default.in quindelia-radio.default @ONLY)
  configure_file(cmake/radio-install.cmake.in radio-install.cmake @ONLY)
  install(SCRIPT ${PROJECT_BINARY_DIR}/radio-install.cmake)
  # dpkg keeps an administrator's changes to the settings across upgrades.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    file(WRITE ${PROJECT_BINARY_DIR}/conffiles "${QUINDELIA_RADIO_DEFAULTS}\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/conffiles)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  endif()
endif()
