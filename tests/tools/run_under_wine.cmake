# The Windows apedemux under Wine, one group of behaviours a run
# (-DGROUP=NAME, each its own CTest test, in WORK/NAME of its own):
#   goldens       every golden run of the native suite
#                 (tests/tools/golden_cases.h), on the fixtures and verify's
#                 folder tree as the Windows fixture writer makes them and on
#                 the real files where present, and the demo stream the
#                 Windows writer makes: the same standard output and error,
#                 byte for byte, and the same exit code;
#   names         Japanese, accented and mixed-script names: read wide from
#                 the command line, opened wide, printed and written into JSON
#                 as UTF-8, a folder of them walked, a quoted folder's
#                 trailing backslash, and the words it swallows;
#   paths         wildcards, a path starting with '/', paths past 260
#                 characters, a device;
#   help          "/?" for help, the exit codes Windows has;
#   explorer      the tool as Explorer starts it: files or a folder dropped
#                 on it, a console of its own that waits for a key;
#   read_faults   a read of the file that fails (APEDEMUX_TEST_READ_FAULT);
#   pipes         a reader that stops early;
#   packet_folder packets --out and its lock;
#   manifest      verify --manifest: the manifest the Linux tool wrote of
#                 verify's tree (paths with "/") read, the same lines said,
#                 and one MISSING line once a file is gone; the records
#                 written back with "/", no FILE.new left; a path in another
#                 case the same file; a second run while the first holds the
#                 lock refused at once.
#   console       the tool on a console: names through its wide output, the
#                 progress line, drawn again after the last file's line.
# Every group checks its line ends: text ends its lines with "\r\n" on
# Windows, and JSON keeps "\n". The one mapping between the outputs of the two
# systems is the path separator, and only in the paths of files and folders
# under a folder the tool was given (tree\albums\Good.APE is
# tree/albums/Good.APE): a backslash anywhere else, as in a tag's escaped text,
# must be the native one. A group that checks nothing fails.
if(NOT DEFINED GROUP)
  message(FATAL_ERROR "usage: cmake -DGROUP=NAME ... -P run_under_wine.cmake")
endif()
set(WORK ${WORK}/${GROUP})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Wine's server and the services it starts outlive the program that started
# them and hold its standard output and error open, so a run whose output is
# captured would wait seconds for them to end. Start them here, holding
# neither, and keep them ten seconds past the last program.
get_filename_component(wine_dir ${EMULATOR} DIRECTORY)
execute_process(COMMAND sh -c ". '${wine_dir}/wine-prefix.sh' && wineserver -p10; '${EMULATOR}' '${TOOL}' --version"
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)

# Each check counts itself; the script fails at its end when none did.
function(count_check)
  set_property(GLOBAL APPEND PROPERTY wine_checks x)
endfunction()

# Runs the tool in |dir| on the words after |rc_var|; its exit code in
# |rc_var|, and its standard output and error in |out_var| and |err_var| with
# "\n" line ends (as the native tool writes them), once their line ends are
# checked: text ends each line with "\r\n" in a file or a pipe, as Windows
# programs write it, and a JSON document (with --json, standard output's
# |kind| json) keeps "\n".
function(run_tool dir kind out_var err_var rc_var)
  string(JOIN " " words ${ARGN})
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN}
    WORKING_DIRECTORY ${dir} OUTPUT_FILE ${WORK}/run.out ERROR_FILE ${WORK}/run.err RESULT_VARIABLE rc)
  foreach(stream out err)
    set(what "standard output")
    if(stream MATCHES "^err$")
      set(what "standard error")
    endif()
    # file(READ) drops the "\r" of each "\r\n" (and only those): the file
    # is as long as its text and one byte for each "\n" when every line ends
    # in "\r\n", and no longer when none does.
    file(READ ${WORK}/run.${stream} text)
    file(SIZE ${WORK}/run.${stream} size)
    string(LENGTH "${text}" length)
    string(REPLACE "\n" "" joined "${text}")
    string(LENGTH "${joined}" joined_length)
    if(stream MATCHES "^out$" AND kind MATCHES "^json$")
      string(FIND "${text}" "\r" at)
      if(NOT size EQUAL length OR NOT at EQUAL -1)
        message(SEND_ERROR "apedemux ${words}: a \"\\r\" in the JSON document")
      endif()
    else()
      math(EXPR crlf_size "2 * ${length} - ${joined_length}")
      if(NOT size EQUAL crlf_size)
        message(SEND_ERROR "apedemux ${words}: a line of its ${what} that does not end with \"\\r\\n\"")
      endif()
    endif()
    set(${${stream}_var} "${text}" PARENT_SCOPE)
  endforeach()
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

# |text_var|'s paths under the folders among the words after |kind| (the
# words that name a folder in |dir|) with "/" for Windows' "\" (written "\\"
# in JSON, |kind| json): every file and folder below each, as the tool joins
# it to the word given. Nothing else of the text changes.
function(native_paths text_var dir kind)
  set(text "${${text_var}}")
  foreach(word IN LISTS ARGN)
    if(word MATCHES "^-" OR NOT IS_DIRECTORY "${dir}/${word}")
      continue()
    endif()
    file(GLOB_RECURSE below RELATIVE "${dir}/${word}" LIST_DIRECTORIES true "${dir}/${word}/*")
    # The longest first, so that a folder's path never cuts into a file's.
    set(keyed "")
    foreach(path IN LISTS below)
      string(LENGTH "${path}" n)
      math(EXPR key "100000 - ${n}")
      list(APPEND keyed "${key}|${path}")
    endforeach()
    list(SORT keyed)
    # The word as typed, then Windows' separator (none after one typed).
    set(native_join "/")
    set(windows_join "\\")
    if(word MATCHES "/$" OR word MATCHES "\\\\$")
      set(native_join "")
      set(windows_join "")
    endif()
    foreach(entry IN LISTS keyed)
      string(REGEX REPLACE "^[0-9]+\\|" "" path "${entry}")
      string(REPLACE "/" "\\" windows "${path}")
      set(windows "${word}${windows_join}${windows}")
      if(kind STREQUAL "json")
        string(REPLACE "\\" "\\\\" windows "${windows}")
      endif()
      string(REPLACE "${windows}" "${word}${native_join}${path}" text "${text}")
    endforeach()
  endforeach()
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# Runs the tool in |dir| on |words|; |golden| is a file in GOLDEN, or "-" for
# no output; |err_file| holds the standard error expected, or is "" where
# standard error must be empty. verify's wall time and rate are masked as the
# native suite masks them, and the paths under the folders given read with
# the native separator (native_paths).
function(run_and_compare dir golden exit_code err_file)
  string(JOIN " " words ${ARGN})
  set(kind text)
  if(golden MATCHES "\\.json$")
    set(kind json)
  endif()
  run_tool(${dir} ${kind} out err rc ${ARGN})
  string(REGEX REPLACE " in [0-9]+\\.[0-9]+ s( \\([0-9]+\\.[0-9] MB/s\\))?" " in T s (R MB/s)" out "${out}")
  string(REGEX REPLACE "(\"wallSeconds\"|\"megabytesPerSecond\"): [0-9.e+-]+" "\\1: 0" out "${out}")
  native_paths(out ${dir} ${kind} ${ARGN})
  native_paths(err ${dir} text ${ARGN})
  set(expected "")
  if(NOT golden STREQUAL "-")
    file(READ ${GOLDEN}/${golden} expected)
  endif()
  set(expected_err "")
  if(err_file)
    file(READ ${err_file} expected_err)
  endif()
  set(problems "")
  if(NOT rc EQUAL exit_code)
    string(APPEND problems " exit ${rc}, not ${exit_code};")
  endif()
  if(NOT out STREQUAL expected)
    string(MAKE_C_IDENTIFIER "${words}" name)
    file(WRITE ${WORK}/${name}.out "${out}")
    string(APPEND problems " output differs from ${golden}, got ${WORK}/${name}.out;")
  endif()
  if(NOT err STREQUAL expected_err)
    string(APPEND problems " standard error is\n${err}not\n${expected_err}")
  endif()
  count_check()
  if(problems)
    message(SEND_ERROR "apedemux ${words}:${problems}")
  else()
    message(STATUS "apedemux ${words}: as natively")
  endif()
endfunction()

# Runs the tool in |dir| on the words after |exit_code|: the exit code and
# an empty standard error expected; the output (text with --json, else JSON)
# left in |out_var| with "\n" line ends.
function(run_named out_var dir exit_code)
  string(JOIN " " words ${ARGN})
  set(kind text)
  if(" ${words} " MATCHES " --json ")
    set(kind json)
  endif()
  run_tool(${dir} ${kind} out err rc ${ARGN})
  if(NOT rc EQUAL exit_code OR NOT err STREQUAL "")
    message(SEND_ERROR "apedemux ${words}: exit ${rc}, not ${exit_code}; standard error:\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# The "file" members of a JSON document, in order, as a list.
function(json_files out_var json)
  string(JSON count LENGTH "${json}" files)
  set(found "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" files ${i} file)
    list(APPEND found "${name}")
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  count_check()
  if(actual STREQUAL expected)
    message(STATUS "${what}: as expected")
  else()
    message(SEND_ERROR "${what}: got\n${actual}\nnot\n${expected}")
  endif()
endfunction()

# Runs a 32-bit program of the build in |dir|; stops the group when it fails.
function(run_writer dir)
  string(JOIN " " words ${ARGN})
  execute_process(COMMAND ${EMULATOR} ${ARGN} WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${words}: exit ${rc}")
  endif()
endfunction()

# WORK/demo.ape, the Windows writer's demo stream.
function(write_demo)
  run_writer(${WORK} ${WRITER} demo.ape)
endfunction()

# The names of the groups names and paths: WORK/names holds a copy of the
# demo stream under each name of |names| (sorted as UTF-8 bytes) and the same
# in a folder |folder| of its own.
set(names_dir ${WORK}/names)
set(folder "フォルダ")
set(names "café.ape" "Ünïcode-Ελληνικά-русский-中文.ape" "日本語の曲.ape")
function(write_names)
  write_demo()
  file(MAKE_DIRECTORY ${names_dir}/${folder})
  foreach(name IN LISTS names)
    file(COPY_FILE ${WORK}/demo.ape ${names_dir}/${name})
    file(COPY_FILE ${WORK}/demo.ape ${names_dir}/${folder}/${name})
  endforeach()
endfunction()

function(group_goldens)
  write_demo()
  run_and_compare(${WORK} demo-info.txt 0 "" info demo.ape)
  run_writer(${WORK} ${CASES} cases)
  file(STRINGS ${WORK}/cases/cases.txt cases)
  set(line 0)
  set(compared 0)
  set(skipped_samples FALSE)
  foreach(c IN LISTS cases)
    math(EXPR line "${line} + 1")
    string(REPLACE "|" ";" fields "${c}")
    list(GET fields 0 place)
    list(GET fields 1 golden)
    list(GET fields 2 exit_code)
    list(GET fields 3 command_line)
    separate_arguments(words UNIX_COMMAND "${command_line}")
    if(place STREQUAL "samples")
      if(NOT EXISTS ${SAMPLES}/mac-399.ape)
        set(skipped_samples TRUE)
        continue()
      endif()
      set(dir ${SAMPLES})
    else()
      set(dir ${WORK}/cases/fixtures)
    endif()
    run_and_compare(${dir} ${golden} ${exit_code} ${WORK}/cases/err/${line}.txt ${words})
    math(EXPR compared "${compared} + 1")
  endforeach()
  # The cases are the native suite's golden runs: a list that yields none
  # compared nothing.
  if(compared EQUAL 0)
    message(SEND_ERROR "no golden run compared: ${WORK}/cases/cases.txt lists none (of ${line} lines) outside the real files")
  endif()
  if(skipped_samples)
    message(STATUS "the real files are not in ${SAMPLES}: their runs skipped")
  endif()
endfunction()

# File names in any script: read wide from the command line, opened wide,
# printed and written into JSON as UTF-8 bytes when standard output is a
# pipe; a folder of them walked wide, its files under its name and Windows'
# separator.
function(group_names)
  write_names()
  foreach(name IN LISTS names)
    run_named(out ${names_dir} 0 info ${name})
    string(REGEX MATCH "^[^\n]*" first "${out}")
    expect("info ${name}, its first line" "${first}" "${name}")
    run_named(out ${names_dir} 0 verify ${name})
    string(REGEX MATCH "^[^\n]*" first "${out}")
    expect("verify ${name}, its first line" "${first}" "${name}: ok (MD5 matches, 10 frames, 15.1 s)")
  endforeach()

  # packets --out into a folder of such a name: made and filled under it.
  run_named(out ${names_dir} 0 packets café.ape --out ${folder}-packets)
  file(GLOB written RELATIVE ${names_dir}/${folder}-packets ${names_dir}/${folder}-packets/*)
  list(LENGTH written count)
  expect("packets café.ape --out ${folder}-packets, the packets written" "${count}" "10")

  run_named(out ${names_dir} 0 verify --json ${names})
  # The names stand in the JSON as their UTF-8 bytes, not escaped.
  foreach(name IN LISTS names)
    string(FIND "${out}" "\"file\": \"${name}\"" at)
    set(found "\"file\": \"${name}\" in\n${out}")
    if(at EQUAL -1)
      set(found "no \"file\": \"${name}\" in\n${out}")
    endif()
    expect("verify --json ${name}, the name as UTF-8" "${found}" "\"file\": \"${name}\" in\n${out}")
  endforeach()

  set(walked "")
  foreach(name IN LISTS names)
    list(APPEND walked "${folder}\\${name}")
  endforeach()
  run_named(out ${names_dir} 0 verify --json ${folder})
  json_files(found "${out}")
  expect("verify --json ${folder}, its files" "${found}" "${walked}")

  # A quoted folder typed with its trailing backslash, "フォルダ\", reaches
  # the tool as フォルダ" (the backslash escaping the closing quote): it is
  # that folder.
  run_named(out ${names_dir} 0 verify --json "${folder}\"")
  json_files(found "${out}")
  expect("verify --json ${folder}\", its files" "${found}" "${walked}")
  # Typed before other words, "フォルダ\" フォルダ, it takes them into its
  # word, フォルダ" フォルダ: the line is refused, with how to type it.
  run_tool(${names_dir} text out err rc verify "${folder}\" ${folder}")
  expect("verify ${folder}\" ${folder}" "${rc}: ${out}${err}"
         "2: apedemux: a quoted folder ending in \\ swallowed the next words: type \"${folder}\" without its last \\, or \"${folder}\\\\\" (see apedemux --help)\n")

  # A right-to-left override (U+202E, made from its UTF-8 bytes) would show
  # the rest of the line reversed, verdict included: text shows its bytes
  # escaped, JSON keeps the name as it is.
  string(ASCII 226 128 174 override)
  set(reversed "evil${override}gnp.ape")
  file(COPY_FILE ${WORK}/demo.ape ${names_dir}/${reversed})
  run_named(out ${names_dir} 0 verify ${reversed})
  string(REGEX MATCH "^[^\n]*" first "${out}")
  expect("verify evil<U+202E>gnp.ape, its line" "${first}"
         "evil\\xe2\\x80\\xaegnp.ape: ok (MD5 matches, 10 frames, 15.1 s)")
  run_named(out ${names_dir} 0 verify --json ${reversed})
  json_files(found "${out}")
  expect("verify --json evil<U+202E>gnp.ape, the name as it is" "${found}" "${reversed}")
endfunction()

# Words that are paths, as Windows programs meet them: a wildcard expanded
# by the tool (as cmd.exe leaves it to), and left as it is when it matches
# nothing; a path that starts with '/'; paths past 260 characters; a device.
function(group_paths)
  write_names()
  run_named(out ${names_dir} 0 verify --json *.ape)
  json_files(found "${out}")
  expect("verify --json *.ape, its files" "${found}" "${names}")

  set(in_folder "")
  foreach(name IN LISTS names)
    list(APPEND in_folder "${folder}/${name}")
  endforeach()
  run_named(out ${names_dir} 0 info --json ${folder}/*.ap?)
  json_files(found "${out}")
  expect("info --json ${folder}/*.ap?, its files" "${found}" "${in_folder}")

  # A lone "*" matches the folder's names, never "." or "..".
  run_named(out ${names_dir}/${folder} 0 verify --json *)
  json_files(found "${out}")
  expect("verify --json * in ${folder}, its files" "${found}" "${names}")

  # A lone "?" is a wildcard too, of one character.
  run_named(out ${names_dir} 0 verify --json caf?.ape)
  json_files(found "${out}")
  expect("verify --json caf?.ape, its files" "${found}" "café.ape")

  # A drive's current folder: the drive stays in front of each name.
  run_named(out ${names_dir} 0 verify --json Z:caf*.ape)
  json_files(found "${out}")
  expect("verify --json Z:caf*.ape, its files" "${found}" "Z:café.ape")

  # The names sorted as bytes, whatever order the folder lists them in:
  # capitals before small letters.
  file(MAKE_DIRECTORY ${WORK}/cased)
  foreach(name a.ape B.ape c.ape D.ape)
    file(COPY_FILE ${WORK}/demo.ape ${WORK}/cased/${name})
  endforeach()
  run_named(out ${WORK}/cased 0 verify --json *.ape)
  json_files(found "${out}")
  expect("verify --json *.ape over capitals and small letters, its files" "${found}" "B.ape;D.ape;a.ape;c.ape")

  run_tool(${names_dir} text out err rc info nothing*.ape)
  expect("info nothing*.ape" "${rc}: ${err}" "1: apedemux: nothing*.ape: cannot open: No such file or directory\n")

  # A path that starts with '/' is a path, not a Windows-style option.
  run_named(out ${names_dir} 0 info ${names_dir}/café.ape)
  string(REGEX MATCH "^[^\n]*" first "${out}")
  expect("info ${names_dir}/café.ape, its first line" "${first}" "${names_dir}/café.ape")

  # Paths past 260 characters: a folder walked, and a file named, each
  # opened in its extended-length form. Five folders of 70 characters: the
  # file's path passes 350 characters even relative to the folder the tool
  # runs in.
  set(long_dir ${WORK}/long)
  set(deep "")
  foreach(i RANGE 1 5)
    string(APPEND deep "/folder-${i}-whose-name-is-long-enough-that-five-of-them-pass-260-characters")
  endforeach()
  file(MAKE_DIRECTORY ${long_dir}${deep})
  file(COPY_FILE ${WORK}/demo.ape ${long_dir}${deep}/demo.ape)
  string(SUBSTRING "${deep}" 1 -1 relative)
  # The file named is read by its long path; found again in the folder
  # named, it is opened and known for the same file.
  run_named(out ${long_dir} 0 verify ${relative}/demo.ape .)
  native_paths(out ${long_dir} text .)
  string(REGEX REPLACE " in [0-9]+\\.[0-9]+ s( \\([0-9]+\\.[0-9] MB/s\\))?" " in T s (R MB/s)" out "${out}")
  expect("verify of a path past 260 characters" "${out}"
    "${relative}/demo.ape: ok (MD5 matches, 10 frames, 15.1 s)\n./${relative}/demo.ape: the same file as ${relative}/demo.ape (checked above)\nverify: 1 file checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; 1 name of a file already checked; 0.0 MB in T s (R MB/s)\n")

  # A device, even under a name that ends in .ape, says it is one.
  execute_process(COMMAND ${EMULATOR} ${TOOL} info nul.ape
    WORKING_DIRECTORY ${names_dir} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  expect("info nul.ape" "${rc}: ${err}" "1: apedemux: nul.ape: needs a seekable file, not a character device\n")

  # A manifest names each file by its path under the manifest's folder with
  # "/" between the names, as on every system; its lines show the path as
  # the tool was given it, with Windows' separator.
  file(MAKE_DIRECTORY ${WORK}/kept/${folder})
  file(COPY_FILE ${WORK}/demo.ape ${WORK}/kept/${folder}/one.ape)
  run_named(out ${WORK} 0 verify -q --manifest kept/manifest.txt kept)
  file(STRINGS ${WORK}/kept/manifest.txt records REGEX " ok " ENCODING UTF-8)
  string(REGEX REPLACE "^.* ok [0-9]+ " "" key "${records}")
  expect("verify --manifest kept/manifest.txt kept, the file's key" "${key}" "${folder}/one.ape")
  file(REMOVE ${WORK}/kept/${folder}/one.ape)
  run_tool(${WORK} text out err rc verify -q --manifest kept/manifest.txt kept)
  string(REGEX MATCH "[^\n]*MISSING[^\n]*" first "${out}")
  string(REGEX REPLACE " on [0-9]+-[0-9]+-[0-9]+," " on DATE," first "${first}")
  expect("verify --manifest kept/manifest.txt kept, the file gone" "${rc}: ${first}"
         "1: kept\\${folder}\\one.ape: MISSING: checked ok on DATE, gone since")
endfunction()

# "/?" asks for help, of the tool or of a command, as Windows programs take
# it, and is never a wildcard; with --json, the help's document.
function(group_help)
  foreach(command "" verify)
    run_named(help ${WORK} 0 ${command} --help)
    run_named(out ${WORK} 0 ${command} /?)
    expect("apedemux ${command} /?" "${out}" "${help}")
  endforeach()
  run_named(help ${WORK} 0 --json --help)
  run_named(out ${WORK} 0 --json /?)
  expect("apedemux --json /?" "${out}" "${help}")

  # The exit codes named are those Windows gives: Ctrl-C and Ctrl-Break,
  # no SIGTERM nor SIGHUP; and the help says that a drop is verified.
  set(tool_codes "128 + the signal when stopped by one (130 Ctrl-C, 149 Ctrl-Break), 141 the reader")
  set(verify_codes "128 + the signal after Ctrl-C (130) or Ctrl-Break (149)\n")
  set(dropped "\n    (files or a folder dropped on apedemux.exe are verified so)\n")
  foreach(row "/?|${tool_codes}" "/?|${dropped}" "verify;/?|${verify_codes}")
    string(REPLACE "|" ";" fields "${row}")
    list(POP_BACK fields sentence)
    string(JOIN " " words ${fields})
    run_named(out ${WORK} 0 ${fields})
    string(FIND "${out}" "${sentence}" at)
    string(REGEX MATCHALL "SIGTERM|SIGHUP|143|129" posix "${out}")
    set(found "${sentence}")
    if(at EQUAL -1)
      set(found "no \"${sentence}\" in\n${out}")
    endif()
    expect("apedemux ${words}, its words" "${found}; POSIX's: ${posix}" "${sentence}; POSIX's: ")
  endforeach()
endfunction()

# The tool as Explorer starts it. Files or a folder dropped on apedemux.exe
# are its only words: they are verified, as verify verifies them (its lines,
# its exit code); a first word that is no command and names nothing stays an
# unknown command. The console is then the tool's own, and closes with it:
# the tool asks for a key and waits for one on standard input before it
# ends (APEDEMUX_TEST_OWN_CONSOLE=1 stands for a console of its own).
function(group_explorer)
  write_demo()
  file(MAKE_DIRECTORY ${WORK}/Music/Album ${WORK}/Bad)
  file(COPY_FILE ${WORK}/demo.ape ${WORK}/Music/Album/01.ape)
  file(WRITE ${WORK}/Bad/renamed.ape "RIFF, no APE stream")
  set(mask " in [0-9]+\\.[0-9]+ s( \\([0-9]+\\.[0-9] MB/s\\))?")
  foreach(row "Music|0" "Music;demo.ape|0" "demo.ape|0" "Bad|1" "Music;Bad|1")
    string(REPLACE "|" ";" fields "${row}")
    list(POP_BACK fields code)
    string(JOIN " " words ${fields})
    run_named(expected ${WORK} ${code} verify ${fields})
    run_named(out ${WORK} ${code} ${fields})
    string(REGEX REPLACE "${mask}" " in T s" expected "${expected}")
    string(REGEX REPLACE "${mask}" " in T s" out "${out}")
    expect("apedemux ${words}, dropped" "${out}" "${expected}")
  endforeach()
  run_tool(${WORK} text out err rc nosuch)
  expect("apedemux nosuch" "${rc}: ${out}${err}" "2: apedemux: unknown command 'nosuch' (see apedemux --help)\n")

  # In a console of its own: the run, then the question, and the key read.
  # The key comes seconds after the tool started: a tool that does not wait
  # for it ends before it is sent. TIMEOUT guards against a tool that waits
  # past its key.
  run_named(expected ${WORK} 0 verify Music)
  execute_process(COMMAND sh -c [[
      (sleep 5; : > key-sent; printf x) |
        { APEDEMUX_TEST_OWN_CONSOLE=1 "$1" "$2" Music > own.out 2> own.err; rc=$?
          if [ -e key-sent ]; then echo "$rc after the key"; else echo "$rc before the key"; fi; }]]
      sh ${EMULATOR} ${TOOL}
    WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE ended RESULT_VARIABLE rc TIMEOUT 60)
  file(READ ${WORK}/own.out out)
  file(READ ${WORK}/own.err err)
  string(REGEX REPLACE "${mask}" " in T s" expected "${expected}")
  string(REGEX REPLACE "${mask}" " in T s" out "${out}")
  expect("apedemux Music, in a console of its own" "${rc}: ${ended}${out}${err}"
         "0: 0 after the key\n${expected}Press a key to close this window.\n")
  # Started with no words there (a double-click): the help, then the question.
  run_named(help ${WORK} 0 --help)
  file(WRITE ${WORK}/key.txt "x")
  set(ENV{APEDEMUX_TEST_OWN_CONSOLE} 1)
  execute_process(COMMAND ${EMULATOR} ${TOOL} WORKING_DIRECTORY ${WORK} INPUT_FILE ${WORK}/key.txt
    OUTPUT_FILE ${WORK}/own.out ERROR_FILE ${WORK}/own.err RESULT_VARIABLE rc TIMEOUT 60)
  unset(ENV{APEDEMUX_TEST_OWN_CONSOLE})
  file(READ ${WORK}/own.out out)
  file(READ ${WORK}/own.err err)
  expect("apedemux, no words, in a console of its own" "${rc}: ${out}${err}"
         "0: ${help}Press a key to close this window.\n")
endfunction()

# A reader that stops early ends the tool quietly: no message, exit 141.
function(group_pipes)
  run_writer(${WORK} ${WRITER} long.ape 50000 16)
  execute_process(COMMAND ${EMULATOR} ${TOOL} frames long.ape COMMAND head -c 100
    WORKING_DIRECTORY ${WORK} OUTPUT_QUIET ERROR_VARIABLE err RESULTS_VARIABLE codes)
  list(GET codes 0 rc)
  expect("frames long.ape | head -c 100" "${rc}: ${err}" "141: ")
endfunction()

# packets --out: each packet written new and moved to its name without
# replacing (CREATE_NEW, MoveFileExW), nothing else left in the folder (the
# temporary files and the lock gone). The lock is a file open without
# sharing and deleted when closed: a lock file that no run holds is taken; a
# folder a live run holds is refused, naming its lock, which goes with that
# run; a run killed outright (as the task manager ends it) leaves no lock,
# and the next run, once the killed run's files are cleared, takes the
# folder.
function(group_packet_folder)
  write_demo()
  set(ten "packet-00.bin;packet-01.bin;packet-02.bin;packet-03.bin;packet-04.bin;packet-05.bin;packet-06.bin;packet-07.bin;packet-08.bin;packet-09.bin")
  execute_process(COMMAND ${EMULATOR} ${TOOL} packets demo.ape --out packets
    WORKING_DIRECTORY ${WORK} OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(GLOB written RELATIVE ${WORK}/packets ${WORK}/packets/*)
  list(SORT written)
  expect("packets demo.ape --out packets" "${rc}: ${err}${written}" "0: ${ten}")

  file(MAKE_DIRECTORY ${WORK}/stale)
  file(WRITE ${WORK}/stale/apedemux.lock "1\n")
  execute_process(COMMAND ${EMULATOR} ${TOOL} packets demo.ape --out stale
    WORKING_DIRECTORY ${WORK} OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(GLOB written RELATIVE ${WORK}/stale ${WORK}/stale/*)
  list(SORT written)
  expect("packets demo.ape --out stale (a lock file no run holds)" "${rc}: ${err}${written}" "0: ${ten}")

  # The first run holds the folder while it waits for its reader, which
  # has read a byte of its rows (written once the lock is taken) and runs
  # the second; the reader's end then ends the first quietly.
  run_writer(${WORK} ${WRITER} many.ape 20000 16)
  execute_process(
    COMMAND ${EMULATOR} ${TOOL} packets many.ape --out held
    COMMAND sh -c "head -c 1 >/dev/null && \"$0\" \"$1\" packets demo.ape --out held 2>&1 >/dev/null </dev/null; echo \"exit $?\"" ${EMULATOR} ${TOOL}
    WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE second ERROR_QUIET RESULTS_VARIABLE codes)
  string(REPLACE "\r" "" second "${second}")
  string(REPLACE "held\\apedemux.lock" "held/apedemux.lock" second "${second}")
  list(GET codes 0 first)
  expect("packets demo.ape --out held (held by a live run)" "${first}: ${second}"
    "141: apedemux: demo.ape: held: another run is writing packets into the folder, or one ended without finishing (its lock held/apedemux.lock is there: remove it if no run is)\nexit 1\n")
  set(lock_left "no lock")
  if(EXISTS ${WORK}/held/apedemux.lock)
    set(lock_left "its lock left")
  endif()
  expect("packets many.ape --out held, ended by its reader" "${lock_left}" "no lock")

  execute_process(
    COMMAND sh -c "mkfifo rows && { \"$0\" \"$1\" packets many.ape --out killed >rows & } && exec 3<rows && head -c 1 <&3 >/dev/null; kill -9 $!; wait $!; echo \"ended $?\"" ${EMULATOR} ${TOOL}
    WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE killed ERROR_QUIET)
  expect("packets many.ape --out killed, killed" "${killed}" "ended 137\n")
  file(GLOB left ${WORK}/killed/packet-*)
  file(REMOVE ${left})
  execute_process(COMMAND ${EMULATOR} ${TOOL} packets demo.ape --out killed
    WORKING_DIRECTORY ${WORK} OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(GLOB written RELATIVE ${WORK}/killed ${WORK}/killed/*)
  list(SORT written)
  expect("packets demo.ape --out killed (after a killed run)" "${rc}: ${err}${written}" "0: ${ten}")
endfunction()

# verify --manifest on Windows. The manifest is the one the Linux tool writes
# of verify's tree (golden/tree-manifest.txt, as the native suite's
# Manifest.TreeGoldens proves): the Windows tool says its native lines of it
# (the tree's files have times of their own here, and the same bytes: no
# change to say), and one MISSING line once Good.APE is gone; it writes the
# records back as the Linux tool does ("/" between names, "\n" line ends,
# FILE.new renamed over FILE: none left). Names are compared as Windows
# compares them: a folder typed in another case, and a file renamed in case
# alone, are the files recorded. A second run while the first holds the lock
# (the first blocked writing its lines into a pipe that is not read until
# the second has ended) fails at once.
function(group_manifest)
  run_writer(${WORK} ${CASES} cases)
  set(dir ${WORK}/cases/fixtures)
  set(ENV{APEDEMUX_TEST_NOW} 1767312000)  # 2026-01-02
  file(READ ${GOLDEN}/tree-manifest.txt golden)
  file(COPY_FILE ${GOLDEN}/tree-manifest.txt ${dir}/m.txt)
  run_and_compare(${dir} tree-manifest-verify.txt 1 "" verify -j 1 --manifest m.txt tree)

  # The records written back: the golden's, each read again on 2026-01-02;
  # their modification times are this tree's own.
  file(READ ${dir}/m.txt written)
  file(SIZE ${dir}/m.txt size)
  string(LENGTH "${written}" length)
  string(REGEX REPLACE "\n([0-9a-f]+ [0-9]+) [0-9]+ " "\n\\1 MODIFIED " written "${written}")
  string(REGEX REPLACE "\n([0-9a-f]+ [0-9]+) [0-9]+ " "\n\\1 MODIFIED " expected "${golden}")
  string(REPLACE " 1767225600000000000 " " 1767312000000000000 " expected "${expected}")
  expect("the manifest written back (${size} bytes, ${length} read)" "${written}" "${expected}")
  file(GLOB beside RELATIVE ${dir} ${dir}/m.txt*)
  list(SORT beside)
  expect("beside the manifest: no lock, no new file left" "${beside}" "m.txt")

  # Another case: the folders typed (the manifest's and the one walked),
  # then a file renamed.
  set(same "verify: manifest: 0 new, 0 changed, 0 changed silently, 0 moved, 0 missing, 0 left for a later run; the oldest check that remains is of 2026-01-02")
  file(COPY_FILE ${GOLDEN}/tree-manifest.txt ${dir}/m.txt)
  run_tool(${WORK}/cases text out err rc verify -j 1 --manifest fixtures/m.txt FIXTURES/TREE)
  string(REGEX MATCH "verify: manifest: [^\n]*" line "${out}")
  expect("verify --manifest fixtures/m.txt FIXTURES/TREE" "${rc}: ${err}${line}" "1: ${same}")
  file(RENAME ${dir}/tree/old/old.ape ${dir}/tree/old/OLD.APE)
  run_tool(${dir} text out err rc verify -j 1 --manifest m.txt tree)
  string(REGEX MATCH "verify: manifest: [^\n]*" line "${out}")
  file(READ ${dir}/m.txt written)
  string(REGEX MATCH " tree/old/[^\n]*" record "${written}")
  expect("verify --manifest m.txt tree, old.ape renamed OLD.APE" "${rc}: ${err}${line}\n${record}"
         "1: ${same}\n tree/old/old.ape")
  file(RENAME ${dir}/tree/old/OLD.APE ${dir}/tree/old/old.ape)

  file(COPY_FILE ${GOLDEN}/tree-manifest.txt ${dir}/m.txt)
  file(REMOVE ${dir}/tree/albums/Good.APE)
  run_and_compare(${dir} tree-manifest-missing.txt 1 "" verify -j 1 --manifest m.txt tree)

  # The lock: 600 files' tables (some 330 KB of lines) fill the pipe, whose
  # reader reads one line, runs the second, and only then the rest.
  write_demo()
  file(MAKE_DIRECTORY ${WORK}/many)
  foreach(i RANGE 100 699)
    file(COPY_FILE ${WORK}/demo.ape ${WORK}/many/f${i}.ape)
  endforeach()
  execute_process(
    COMMAND ${EMULATOR} ${TOOL} verify -j 1 --layout --manifest m.txt many
    COMMAND sh -c "IFS= read -r first && '${EMULATOR}' '${TOOL}' verify --manifest m.txt many </dev/null >/dev/null 2>second.err; echo \"$? $(cat second.err)\"; cat >/dev/null"
    WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE second ERROR_VARIABLE err RESULTS_VARIABLE codes)
  string(REPLACE "\r" "" second "${second}")
  expect("a second run while the first holds the lock" "${codes}: ${err}${second}"
         "0;0: 1 apedemux: m.txt: in use by another run (its lock m.txt.lock is held)\n")
  file(READ ${WORK}/m.txt written)
  string(REGEX MATCHALL "\n" lines "${written}")
  list(LENGTH lines records)
  expect("the first run's manifest, its lines" "${records}" "601")
endfunction()

# A read that fails in a frame is verify's line, with the system's reason
# and the offset, as natively (tests/tools/commands/read_faults_test.cc).
function(group_read_faults)
  write_demo()
  set(ENV{APEDEMUX_TEST_READ_FAULT} "demo.ape:5000:5")
  run_named(out ${WORK} 1 verify demo.ape)
  unset(ENV{APEDEMUX_TEST_READ_FAULT})
  string(REGEX MATCH "^[^\n]*" first "${out}")
  expect("verify demo.ape, its read failing at byte 5000" "${first}"
         "demo.ape: cannot read: Input/output error at byte 5000")
endfunction()

# On a console (a pseudo-terminal of 60 columns, which Wine makes the tool's
# console): the lines written through the console's wide output, names in
# any script as their characters, and the progress line drawn on standard
# error within the console's width.
function(group_console)
  write_names()
  set(name "日本語の曲.ape")
  execute_process(COMMAND script -qec "stty cols 60; '${EMULATOR}' '${TOOL}' verify '${name}'" /dev/null
    WORKING_DIRECTORY ${names_dir} INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(seen "")
  string(FIND "${out}" "${name}: ok (MD5 matches, 10 frames, 15.1 s)" at)
  if(NOT at EQUAL -1)
    list(APPEND seen "the file's line")
  endif()
  string(FIND "${out}" "verify: 0 of 1 files, 0.0 of 0.0 MB" at)
  if(NOT at EQUAL -1)
    list(APPEND seen "the progress line")
  endif()
  expect("verify ${name} on a console, what it shows" "${rc}: ${seen}\n${out}"
         "0: the file's line;the progress line\n${out}")

  # Forty files, their batches faster than the line's text is made new: the
  # line is drawn again after the lines of each, the last one's too, before
  # the summary.
  write_demo()
  file(MAKE_DIRECTORY ${WORK}/many)
  foreach(i RANGE 10 49)
    file(COPY_FILE ${WORK}/demo.ape ${WORK}/many/${i}.ape)
  endforeach()
  execute_process(COMMAND script -qec "stty cols 60; '${EMULATOR}' '${TOOL}' verify -j 1 many" /dev/null
    WORKING_DIRECTORY ${WORK} INPUT_FILE /dev/null OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(FIND "${out}" "49.ape: ok (MD5 matches" last)
  string(FIND "${out}" "verify: 40 files checked: 40 ok" summary)
  set(shown "no last file's line and summary")
  if(NOT last EQUAL -1 AND summary GREATER last)
    math(EXPR length "${summary} - ${last}")
    string(SUBSTRING "${out}" ${last} ${length} between)
    set(shown "the last file's line, the summary")
    # The walk goes on while the first files are checked: the line tells the
    # files found so far, as many as it has found when its text was made.
    if(between MATCHES "verify: [0-9]+ of [0-9]+ files")
      set(shown "the last file's line, the progress line, the summary")
    endif()
  endif()
  expect("verify of 40 files on a console, what follows the last file's line" "${rc}: ${shown}\n${out}"
         "0: the last file's line, the progress line, the summary\n${out}")
endfunction()

if(NOT COMMAND group_${GROUP})
  message(FATAL_ERROR "no group ${GROUP} in ${CMAKE_CURRENT_LIST_FILE}")
endif()
cmake_language(CALL group_${GROUP})
get_property(checks GLOBAL PROPERTY wine_checks)
list(LENGTH checks checked)
if(checked EQUAL 0)
  message(SEND_ERROR "the group ${GROUP} checked nothing")
else()
  message(STATUS "${GROUP}: checks made: ${checked}")
endif()
