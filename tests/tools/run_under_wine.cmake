# The 32-bit Windows apedemux under Wine: it writes the demo stream with the
# Windows writer, then its info, packets and verify (the MD5 through the
# statically linked libgcrypt) must match the native golden output byte for
# byte; so must info and verify on the real files where present, and verify
# on the folder tree of the native suite.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# run_and_compare(dir golden [EXIT n] args...): the tool's standard output
# must match the golden file once verify's wall time and rate are masked as
# the native suite masks them, and Windows' path separators read as "/".
function(run_and_compare dir golden)
  set(args ${ARGN})
  set(expected_rc 0)
  list(GET args 0 first)
  if(first STREQUAL "EXIT")
    list(GET args 1 expected_rc)
    list(REMOVE_AT args 0 1)
  endif()
  string(JOIN " " words ${args})
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${args}
    WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "apedemux ${words}: exit ${rc}, not ${expected_rc}\n${err}")
  endif()
  string(REGEX REPLACE " in [0-9]+\\.[0-9]+ s \\(([0-9]+)\\.[0-9] MB/s\\)" " in T s (R MB/s)" out "${out}")
  string(REGEX REPLACE "(\"wallSeconds\"|\"megabytesPerSecond\"): [0-9.e+-]+" "\\1: 0" out "${out}")
  string(REPLACE "\\\\" "/" out "${out}")
  string(REPLACE "\\" "/" out "${out}")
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

# verify's folder tree, written by the 32-bit writer (the links of the native
# suite are left out: Wine shows no link as such).
execute_process(COMMAND ${EMULATOR} ${TREE_WRITER} . WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "write_verify_tree: exit ${rc}")
endif()
foreach(jobs 1 8)
  run_and_compare(${WORK} tree-verify.txt EXIT 1 verify -j ${jobs} tree)
  run_and_compare(${WORK} tree-verify-layout.txt EXIT 1 verify --layout -j ${jobs} tree)
  run_and_compare(${WORK} tree-verify.json EXIT 1 verify --json -j ${jobs} tree)
endforeach()

if(EXISTS ${SAMPLES}/mac-399.ape)
  run_and_compare(${SAMPLES} mac-399-info.txt info mac-399.ape)
  run_and_compare(${SAMPLES} mac-399-verify.txt verify mac-399.ape)
  run_and_compare(${SAMPLES} single-frame-verify.txt verify single-frame.ape)
else()
  message(STATUS "mac-399.ape not found in ${SAMPLES}: skipped")
endif()
