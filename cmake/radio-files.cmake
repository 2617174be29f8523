# Where the radio's files stand once installed, which its systemd unit, its
# settings and its manual page name: worked out by configure for the build
# directory's copies (the prefix configured), and again by the install for
# the copies it installs (the prefix of that install, which `cmake --install
# --prefix` may change), by the same rules. Included by cmake/audio.cmake
# and by the install script it makes, cmake/radio-install.cmake.in.

# The paths of an install under `prefix`, set in the caller's scope:
# QUINDELIA_RADIO_PROGRAM, _DEFAULTS (the settings), _PASSWORD_FILE,
# QUINDELIA_DATA_DIR, and the folders the files go to, _UNIT_DIR,
# _DEFAULTS_DIR and _MAN_DIR. A package for /usr keeps the unit and the
# configuration where Debian keeps them (/lib/systemd/system, /etc); other
# prefixes keep them under the prefix (PREFIX/lib/systemd/system,
# PREFIX/etc). `bindir`, `sysconfdir`, `datadir` and `mandir` are the
# configured CMAKE_INSTALL_* folders, relative to the prefix or absolute.
function(quindelia_radio_paths prefix bindir sysconfdir datadir mandir)
  foreach(kind IN ITEMS bindir sysconfdir datadir mandir)
    if(IS_ABSOLUTE "${${kind}}")
      set(${kind}_full "${${kind}}")
    else()
      set(${kind}_full "${prefix}/${${kind}}")
    endif()
  endforeach()
  if(prefix STREQUAL "/usr")
    set(unit_dir /lib/systemd/system)
    if(NOT IS_ABSOLUTE "${sysconfdir}")
      set(sysconfdir_full /etc)
    endif()
  else()
    set(unit_dir "${prefix}/lib/systemd/system")
  endif()
  set(QUINDELIA_RADIO_PROGRAM "${bindir_full}/quindelia-radio" PARENT_SCOPE)
  set(QUINDELIA_RADIO_DEFAULTS "${sysconfdir_full}/default/quindelia-radio" PARENT_SCOPE)
  set(QUINDELIA_RADIO_PASSWORD_FILE "${sysconfdir_full}/quindelia-radio/password" PARENT_SCOPE)
  set(QUINDELIA_DATA_DIR "${datadir_full}/quindelia" PARENT_SCOPE)
  set(QUINDELIA_RADIO_UNIT_DIR "${unit_dir}" PARENT_SCOPE)
  set(QUINDELIA_RADIO_DEFAULTS_DIR "${sysconfdir_full}/default" PARENT_SCOPE)
  set(QUINDELIA_RADIO_MAN_DIR "${mandir_full}/man1" PARENT_SCOPE)
endfunction()
