# Run by cpack once it has made a package, while the package is still in
# its staging area: it takes out what cpack lets the build machine decide,
# so that the same commit gives the same package on any filesystem and in
# any time zone.
#
# - A .deb's Installed-Size: cpack adds up the sizes that the filesystem
#   gives its directories (4096 each on ext4, far less on tmpfs). The
#   control file gets the size as dpkg-gencontrol counts it instead, each
#   file rounded up to a KiB and one KiB for every directory, and dpkg-deb
#   builds the package again from it.
# - A zip's members: cpack adds them in the order the filesystem lists
#   them, and dates each in local time beside the universal one. The zip is
#   made again from the staged files in name order, in UTC.
#
# Both date every member with SOURCE_DATE_EPOCH, which the project's cpack
# options set (the zip's access and change times too).
string(TIMESTAMP epoch "%s" UTC)
set(ENV{TZ} UTC)

function(normalize_deb package)
  find_program(DPKG_DEB dpkg-deb)
  if(NOT DPKG_DEB)
    message(FATAL_ERROR "dpkg-deb is needed to finish ${package}")
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/normalized")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} -R "${package}" "${tree}"
    COMMAND_ERROR_IS_FATAL ANY)

  set(kib 0)
  file(GLOB_RECURSE paths LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  foreach(path IN LISTS paths)
    if(path MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_DIRECTORY "${tree}/${path}" OR IS_SYMLINK "${tree}/${path}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${tree}/${path}" size)
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endif()
  endforeach()

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${kib}"
    control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  file(REMOVE "${package}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      ${DPKG_DEB} --root-owner-group --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endfunction()

function(normalize_zip package)
  # The staged files lie in CPACK_TEMPORARY_DIRECTORY, named in the zip from
  # the directory above it (the zip's top-level folder).
  file(GLOB_RECURSE files RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
    "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(SORT files)
  string(REPLACE ";" "\n" listing "${files}")
  set(list_file "${CPACK_TOPLEVEL_DIRECTORY}/normalized-files")
  file(WRITE "${list_file}" "${listing}\n")
  file(REMOVE "${package}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
      ${CMAKE_COMMAND} -E tar cf "${package}" --format=zip
      "--files-from=${list_file}"
    WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${list_file}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    normalize_deb("${package}")
  elseif(package MATCHES "\\.zip$")
    normalize_zip("${package}")
  endif()
endforeach()
