# ManPage.cmake - cmake -P script: writes the man page of the quillforge command with
# help2man from the tool's own --help and --version, and adds a COMMANDS section with
# the --help of every subcommand that the main help lists, as the tool prints it.
#   -DHELP2MAN=<help2man> -DTOOL=<quillforge> -DOUT=<quillforge.1>
cmake_minimum_required(VERSION 3.25)

foreach(var HELP2MAN TOOL OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake: ${var} is not set")
  endif()
endforeach()

# A sanitizer build's tool is run here too; its leak report is not the page's business.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")

function(run_tool out)
  execute_process(COMMAND ${TOOL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ManPage.cmake: ${TOOL} ${ARGN} failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The subcommands: the lines "  NAME  description" under "Subcommands:".
run_tool(help --help)
string(REGEX MATCH "\nSubcommands:\n(([ ]+[a-z][^\n]*\n)+)" listing "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "\n${CMAKE_MATCH_1}")
if(NOT names)
  message(FATAL_ERROR "ManPage.cmake: no subcommands found in `${TOOL} --help`")
endif()

set(include_text "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  run_tool(text ${name} --help)
  # Kept as printed: no filling, backslashes and leading dots or quotes escaped for roff.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND include_text ".SS ${name}\n.nf\n${text}\n.fi\n")
endforeach()
file(WRITE ${OUT}.include "${include_text}")

execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr
    --name "build, inspect and install Palm OS database files"
    --include ${OUT}.include --output ${OUT}.new ${TOOL}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ManPage.cmake: help2man failed (${rc})")
endif()
file(RENAME ${OUT}.new ${OUT})
file(REMOVE ${OUT}.include)
