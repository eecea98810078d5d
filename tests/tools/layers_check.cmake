# The layers' include check, on the tool's sources as they are (it must pass)
# and on a copy with one forbidden include planted in each kind it refuses
# (each must fail and name the file). SOURCE is the tree, WORK a scratch
# folder.
cmake_minimum_required(VERSION 3.25)
set(script ${SOURCE}/tools/apedemux/layers.cmake)

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SOURCE}/tools/apedemux -DFUZZ_TARGET=${SOURCE}/fuzz/tool_fuzzer.cc
                        -P ${script} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the tool's own sources break the layers' rule:\n${out}${err}")
endif()

# file, line planted at its top
set(plants
  "render/table.h|#include \"tools/apedemux/hosting/file_stream.h\""
  "result/failure.h|#include \"tools/apedemux/check/session.h\""
  "platform/paths.h|#include \"tools/apedemux/result/failure.h\""
  "check/session.h|#include \"tools/apedemux/render/standard_output.h\""
  "check/session.h|#include <nlohmann/json.hpp>"
  "commands/commands.h|#include <CLI/CLI.hpp>"
  "hosting/file_stream.h|#include <sys/stat.h>"
  "check/session.cc|#if defined(_WIN32)")
foreach(plant IN LISTS plants)
  string(REPLACE "|" ";" parts "${plant}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  file(REMOVE_RECURSE ${WORK}/layers)
  file(COPY ${SOURCE}/tools/apedemux/ DESTINATION ${WORK}/layers)
  file(READ ${WORK}/layers/${file} text)
  file(WRITE ${WORK}/layers/${file} "${line}\n${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK}/layers -P ${script}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "${file}")
    message(FATAL_ERROR "${line} planted in ${file} passed the layers' check:\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/layers)

# An empty tree checks nothing, and says so.
file(MAKE_DIRECTORY ${WORK}/empty)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK}/empty -P ${script} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the layers' check passed on a tree without sources")
endif()
message(STATUS "layers: the sources pass, each plant and an empty tree fail")
