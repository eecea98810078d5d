# The rule between the tool's layers, checked over its sources:
#   cmake -DROOT=tools/apedemux [-DFUZZ_TARGET=fuzz/tool_fuzzer.cc] -P layers.cmake
# Each file in ROOT/LAYER/ may include the tool's headers of the layers listed
# for LAYER below and no others; nlohmann-json only in render, CLI11 only in
# cli; _WIN32 only in platform (and nowhere in the fuzz target). Every
# forbidden edge is one line "FILE: includes HEADER (LAYER may use ...)"; the
# script fails when it finds one, or when it finds no file at all.

cmake_minimum_required(VERSION 3.25)

set(layers platform result hosting check render commands cli)
# What each layer may include of the tool, besides itself.
set(uses_platform "")
set(uses_result "")
set(uses_hosting platform result)
set(uses_check platform result hosting)
set(uses_render platform result)
set(uses_commands platform result hosting check render)
set(uses_cli platform result hosting check render commands)
# What each layer may include of the rest of the tree: the module's portable
# value headers everywhere above the platform; its host side and the tool's
# digest and host library from hosting up; nothing of the tests.
set(module_result ape)
set(module_hosting ape host demux plugin tools/host_library tools/md5)
set(module_check ape host demux plugin tools/host_library tools/md5)
set(module_render ape)
set(module_commands ape host demux plugin tools/host_library tools/md5)
set(module_cli ape host demux plugin tools/host_library tools/md5)

if(NOT ROOT)
  message(FATAL_ERROR "layers.cmake: no ROOT")
endif()

set(problems "")
set(checked 0)
function(check_file file layer)
  file(STRINGS "${file}" lines)
  set(out "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
      set(header "${CMAKE_MATCH_1}")
      if(header MATCHES "^tools/apedemux/([a-z_]+)/")
        set(to "${CMAKE_MATCH_1}")
        if(NOT to STREQUAL layer AND NOT to IN_LIST uses_${layer})
          string(REPLACE ";" " " may "${uses_${layer}}")
          list(APPEND out "${file}: includes ${header} (${layer} may use: ${may})")
        endif()
      elseif(header MATCHES "^nlohmann/")
        if(NOT layer STREQUAL "render")
          list(APPEND out "${file}: includes ${header} (JSON belongs to render)")
        endif()
      elseif(header MATCHES "^CLI/")
        if(NOT layer STREQUAL "cli")
          list(APPEND out "${file}: includes ${header} (the command line belongs to cli)")
        endif()
      elseif(header MATCHES "^(ape|host|demux|plugin|probe|tools|support|tests|fuzz|bench)/")
        set(allowed FALSE)
        foreach(prefix IN LISTS module_${layer})
          string(LENGTH "${prefix}/" n)
          string(SUBSTRING "${header}" 0 ${n} head)
          if(head STREQUAL "${prefix}/")
            set(allowed TRUE)
          endif()
        endforeach()
        if(NOT allowed)
          string(REPLACE ";" " " may "${module_${layer}}")
          list(APPEND out "${file}: includes ${header} (${layer} may use of the tree: ${may})")
        endif()
      elseif(header MATCHES "/" AND NOT layer STREQUAL "platform")
        # A system header with a folder (sys/stat.h) is the platform's alone:
        # the standard library has none.
        list(APPEND out "${file}: includes ${header} (the system is the platform layer's)")
      endif()
    endif()
    if(line MATCHES "_WIN32" AND NOT layer STREQUAL "platform")
      list(APPEND out "${file}: names _WIN32 (the platform layer's alone)")
    endif()
  endforeach()
  set(problems ${problems} ${out} PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS layers)
  file(GLOB files "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cc")
  foreach(f IN LISTS files)
    check_file("${f}" "${layer}")
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
if(FUZZ_TARGET)
  # The fuzz target drives the tool as the commands do, and knows no system.
  list(APPEND module_commands fuzz support)
  check_file("${FUZZ_TARGET}" "commands")
  math(EXPR checked "${checked} + 1")
endif()

if(checked EQUAL 0)
  message(FATAL_ERROR "layers.cmake: no source found under ${ROOT}")
endif()
if(problems)
  list(LENGTH problems n)
  string(REPLACE ";" "\n" text "${problems}")
  message(FATAL_ERROR "${text}\nlayers: ${n} forbidden includes in ${checked} files")
endif()
message(STATUS "layers: ${checked} files, every include within its layer's rule")
