# Fails when the static library ARCHIVE refers to the metadata library: a room
# that must not parse files may not call it, whatever header brought it in.
execute_process(COMMAND ${NM} -C --undefined-only ${ARCHIVE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm ${ARCHIVE}: ${status}")
endif()
# The first such symbol, without nm's "U" before it.
string(REGEX MATCH "TagLib::[^\n]*" call "${symbols}")
if(call)
  message(FATAL_ERROR "${ROOM} may not call the metadata library, and calls ${call}")
endif()
