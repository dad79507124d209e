# Run by cpack once the package is made: the members of its ar archive
# (debian-binary, control.tar.gz, data.tar.gz) get mode 100644, as dpkg-deb
# writes them, where cpack gives them the modes that the umask left on the
# files it packed. The ar header is plain text: the mode is 8 bytes at offset
# 40, the size 10 bytes at 48, and members start on even offsets.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb}: not an ar archive")
  endif()
  file(SIZE "${deb}" end)
  file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" "100644  ")
  set(at 8)
  while(at LESS end)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no ar member header at ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND dd "of=${deb}" bs=1 seek=${mode_at} count=8 conv=notrunc status=none
                    INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${deb}: cannot set the mode of the member at ${at}: ${status}")
    endif()
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
