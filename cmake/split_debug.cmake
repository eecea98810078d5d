# ape_split_debug_information(TARGET): the Windows image of TARGET as shipped
# holds no debug information and no symbol table: both go into
# FILE.debug beside it, which the image names in its debug link (with the
# file's CRC), where a debugger looks for it. objcopy stamps the images it
# writes with SOURCE_DATE_EPOCH, else with the time of day, so it is given 0.
function(ape_split_debug_information target)
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Debug information of $<TARGET_FILE_NAME:${target}> into $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
