# The program is hardened as Debian hardens its own programs
# (dpkg-buildflags under hardening=+all), whoever builds it and however:
# README's build, the install and the Debian package all get the same
# binary. Control-flow and stack-clash protection, which newer Debian
# releases add on x86-64, come on top. Windows programs get their
# protections (ASLR, DEP) from mingw's linker defaults instead, and
# WebAssembly has no such flags: its memory is apart from its code.
#
# Sanitizer and fuzzing builds turn it off: they bring checks of their own,
# and the C library's fortified functions would bypass theirs.
option(QUINDELIA_HARDENING "Build with stack protection, fortified C library calls, PIE and full RELRO" ON)

add_library(quindelia_hardening INTERFACE)
if(QUINDELIA_HARDENING AND UNIX AND NOT APPLE)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "This toolchain cannot link position-independent "
      "programs, which a hardened build needs:\n${pie_output}\n"
      "Configure with -DQUINDELIA_HARDENING=OFF to build without hardening.")
  endif()
  target_compile_options(quindelia_hardening INTERFACE
    -fstack-protector-strong -Wformat -Werror=format-security
    # The fortified calls need the optimiser; a Debug build has none.
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_compile_options(quindelia_hardening INTERFACE
      -fcf-protection -fstack-clash-protection)
  endif()
  target_link_options(quindelia_hardening INTERFACE
    LINKER:-z,relro LINKER:-z,now)
endif()
