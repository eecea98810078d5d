# GoogleTest for both builds, and how a suite is registered with CTest.
#
# Natively the suites link Debian's googletest packages. The 32-bit Windows
# build compiles the sources that Debian's googletest package ships under
# /usr/src/googletest, and CTest runs each program under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR.
if(CMAKE_CROSSCOMPILING)
  set(APE_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources to build for the cross build")
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${APE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Natively every test case is its own CTest test. Under Wine each start of a
# program costs about a second, so there each program is one CTest test that
# prints every case it runs.
#
# Every suite registered is also listed in tests/suites.txt of the build
# folder, written when the whole project is configured: a line a program,
# "PATH<TAB>tool" for a program that starts the built apedemux (it depends on
# the apedemux target), "PATH<TAB>-" for the others. The memcheck stage of
# scripts/test runs every program of the list and fails when one of them, or
# a child log of the tool's, is missing.
function(ape_register_suite name)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
  set_property(GLOBAL APPEND PROPERTY APE_SUITES ${name})
  get_property(deferred GLOBAL PROPERTY APE_SUITES_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY APE_SUITES_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ape_write_suite_list)
  endif()
endfunction()

# Writes tests/suites.txt (above), once every suite and its dependencies are
# known.
function(ape_write_suite_list)
  get_property(suites GLOBAL PROPERTY APE_SUITES)
  set(lines "")
  foreach(name IN LISTS suites)
    get_target_property(deps ${name} MANUALLY_ADDED_DEPENDENCIES)
    set(kind "-")
    if(deps AND "apedemux" IN_LIST deps)
      set(kind "tool")
    endif()
    string(APPEND lines "$<TARGET_FILE:${name}>\t${kind}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tests/suites.txt CONTENT "${lines}")
endfunction()
