# Writes OUTPUT, the Debian changelog of the tool compressed as Debian wants
# it (no name or time in the gzip header), from TEMPLATE. Run at every build,
# so that its date is SOURCE_DATE_EPOCH's of this build (scripts/package sets
# it to the last commit's time), else the time of day.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
get_filename_component(dir ${OUTPUT} DIRECTORY)
configure_file(${TEMPLATE} ${dir}/changelog @ONLY)
execute_process(COMMAND ${GZIP} -9 -n -c ${dir}/changelog OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${dir}/changelog")
endif()
