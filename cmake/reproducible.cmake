# Reproducible builds: the same sources give the same program and the same
# packages, byte for byte, whatever the build directory, the time, the umask
# or the locale of the build.
#
# One time stands for the build everywhere a date is recorded (the package
# archives, the changelog): SOURCE_DATE_EPOCH when it is set, else the time
# of the last commit in a git checkout, else a fixed date (that of 1.0).
set(QUINDELIA_FALLBACK_EPOCH 1797163200)  # Sun, 13 Dec 2026 12:00:00 +0000
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QUINDELIA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(QUINDELIA_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE QUINDELIA_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT QUINDELIA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(QUINDELIA_SOURCE_DATE_EPOCH ${QUINDELIA_FALLBACK_EPOCH})
  endif()
  # string(TIMESTAMP) reads it from the environment.
  set(ENV{SOURCE_DATE_EPOCH} ${QUINDELIA_SOURCE_DATE_EPOCH})
endif()
if(NOT QUINDELIA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not "
    "'${QUINDELIA_SOURCE_DATE_EPOCH}'")
endif()

# Paths of the build machine stay out of the objects. The debug information
# records them, and with it the ELF build ID, which outlives stripping.
if(NOT MSVC)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()
# A Windows program's header carries the link time unless told otherwise.
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
