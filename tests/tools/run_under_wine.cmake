# The 32-bit Windows apedemux under Wine: it writes the demo stream with the
# Windows writer, then its info, packets and verify (the MD5 through the
# statically linked libgcrypt) must match the native golden output byte for
# byte; so must info and verify on the real files where present.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run_and_compare dir golden)
  string(JOIN " " words ${ARGN})
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN}
    WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "apedemux ${words}: exit ${rc}\n${err}")
  endif()
  file(READ ${GOLDEN}/${golden} expected)
  if(NOT out STREQUAL expected)
    file(WRITE ${WORK}/${golden} "${out}")
    message(FATAL_ERROR "apedemux ${words}: output differs from ${golden}; got ${WORK}/${golden}")
  endif()
  message(STATUS "apedemux ${words}: matches ${golden}")
endfunction()

execute_process(COMMAND ${EMULATOR} ${WRITER} demo.ape WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "write_demo_stream: exit ${rc}")
endif()
run_and_compare(${WORK} demo-info.txt info demo.ape)
run_and_compare(${WORK} demo-packets.json --json packets demo.ape)
run_and_compare(${WORK} demo-verify.txt verify demo.ape)

if(EXISTS ${SAMPLES}/mac-399.ape)
  run_and_compare(${SAMPLES} mac-399-info.txt info mac-399.ape)
  run_and_compare(${SAMPLES} mac-399-verify.txt verify mac-399.ape)
  run_and_compare(${SAMPLES} single-frame-verify.txt verify single-frame.ape)
else()
  message(STATUS "mac-399.ape not found in ${SAMPLES}: skipped")
endif()
