# One man page from a program's --help (cmake -P): help2man makes the page,
# each subcommand's own --help that says more than the program's is added
# under SUBCOMMANDS, and the page is compressed as Debian's man pages are.
# The programs run with a private home, so making a page never touches the
# builder's own Quorvane data.
foreach(variable HELP2MAN GZIP PROGRAM NAME VERSION OUTPUT WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man_page.cmake needs -D${variable}=…")
  endif()
endforeach()

set(home ${WORK_DIR}/${NAME}-home)
file(REMOVE_RECURSE ${home})
file(MAKE_DIRECTORY ${home}/config ${home}/data ${home}/cache)
set(private_env HOME=${home} XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data XDG_CACHE_HOME=${home}/cache)

set(summaries_quorvane "keep track of the pull requests waiting on your review")
set(summaries_quorvane-cli "the Quorvane core on the command line")
set(subcommands_quorvane-cli call list sync board status review cycle)

execute_process(COMMAND ${CMAKE_COMMAND} -E env ${private_env} ${PROGRAM} --help
                OUTPUT_VARIABLE main_help RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()

# Subcommands: their help as preformatted text, roff's own characters escaped.
set(section "")
foreach(subcommand IN LISTS subcommands_${NAME})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${private_env} ${PROGRAM} ${subcommand} --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE status ERROR_QUIET TIMEOUT 20)
  if(NOT status EQUAL 0 OR help STREQUAL main_help OR help STREQUAL "")
    continue()
  endif()
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND section ".SS ${subcommand}\n.nf\n${help}\n.fi\n")
endforeach()
# The program's own prose and files (NAME.h2m beside this script), then the subcommands.
set(include_file ${WORK_DIR}/${NAME}.h2m)
file(READ ${CMAKE_CURRENT_LIST_DIR}/${NAME}.h2m text)
if(section)
  string(APPEND text "\n[SUBCOMMANDS]\n${section}")
endif()
file(WRITE ${include_file} "${text}")

get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${private_env} ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
          --name=${summaries_${NAME}} --include=${include_file} --output=${page} ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${page}")
endif()
