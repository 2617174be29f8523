# Packages made by CPack from the install rules:
#   cpack -G DEB  in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
#                 gives quindelia_<version>_<arch>.deb
#   cpack -G ZIP  in a Windows build gives quindelia-<version>-win64.zip or
#                 quindelia-<version>-win32.zip
# The name and the version are project()'s; the maintainer is the contact.
set(CPACK_PACKAGE_VENDOR "the quindelia authors")
set(CPACK_PACKAGE_CONTACT "quindelia authors <quindelia@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "composes a new romantic piano piece as a MIDI file")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

# Debian: dependencies from the binary, and what a Debian package carries in
# /usr/share/doc beside the copyright file.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis comes from the summary above; these lines are the long
# description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Each run of quindelia invents one new piece of romantic piano music from
the clock: nine voices that climb through the circle of fifths, written as
a Standard MIDI File named after the local date and time in the current
directory. It takes no input and no options; a given second always gives
the same piece, and there are exactly 65,536 of them. Any MIDI player or
synthesizer, such as fluidsynth or timidity, plays the files, and
quindelia-score writes the score of a piece as MusicXML, which notation
programs such as MuseScore and LilyPond open and print.")
if(QUINDELIA_AUDIO_BUILT)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
quindelia-audio makes a piece Ogg Opus audio on the piano in
/usr/share/quindelia.")
endif()
if(QUINDELIA_RADIO_BUILT)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION " quindelia-radio streams an endless chain
of pieces to an Icecast server; a systemd unit, not enabled, runs it.")
endif()

# A native Debian package carries its changelog, gzipped. The newest entry
# must be this version's; it is dated with the build's one time, so the
# release date is that of its last commit.
if(GZIP AND NOT WIN32)
  file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^quindelia \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "doc/changelog has no entry for ${PROJECT_VERSION} "
      "at its top: '${newest}'")
  endif()
  string(TIMESTAMP QUINDELIA_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/doc/changelog changelog @ONLY)
  quindelia_gzip(quindelia_changelog changelog)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# cpack runs apart from this configuration; it takes the same time from the
# environment, which this file, read at its start, sets.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake.in
  cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-directories.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-normalize.cmake)

include(CPack)
