# The manual page as man renders it for a reader, at 80 columns: any warning
# of man or groff (an unknown macro, a line that cannot be filled) fails.
find_program(MAN man)
if(NOT MAN)
  message(FATAL_ERROR "no man here: install man-db")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8 ${MAN} --warnings -l ${PAGE}
  OUTPUT_VARIABLE page ERROR_VARIABLE warnings RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man -l ${PAGE}: exit ${rc}\n${warnings}")
endif()
if(NOT page MATCHES "EXIT STATUS")
  message(FATAL_ERROR "man -l ${PAGE} rendered no EXIT STATUS section:\n${page}")
endif()
