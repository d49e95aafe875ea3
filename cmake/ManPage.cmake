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
string(APPEND include_text [=[
[EXIT STATUS]
0 on success; 1 when a command fails (the error is one line on standard error, naming
the file, line and field where there is one) and, for
.B info,
when the file is not a sound database of this format that the library loads; 2 for a
usage error.
[ENVIRONMENT]
.TP
.B SOURCE_DATE_EPOCH
the time (seconds since 1970) written as the database's dates, for reproducible files.
.TP
.B QUILLFORGE_REGISTRY
on systems without a registry, the REGEDIT4 file that stands in for it
.RB ( users ", " install ).
[FILES]
Work in progress lies in a folder
.I .quillforge-PID-XXXXXXXX
beside the output, removed when the command ends, on SIGINT, SIGTERM and SIGHUP, and by a
later run once process PID is gone. Every output is replaced safely: a new file of the
tool's own beside it, flushed to disk and renamed over it.
.PP
.B build --source
replaces the .pdb and the .c as a pair: both are flushed in the work folder, a note of
the two moves is written there (the point of no return), then the .c and the .pdb are
renamed into place with SIGINT, SIGTERM and SIGHUP held off. A process killed after the
note may leave the new .c beside the old .pdb; the next quillforge command that works in
that folder finds the note of the dead process and completes the moves first, so the
pair is both old or both new.
[LIMITS]
Inputs are read one record at a time: a JSON Lines line is at most 1 MiB, a CSV cell at
most 50,624 characters (the largest text a field holds), a CSV header at most 160 columns
(the most fields a database holds). A NUL in a name, text, cell or path is refused.
[EXAMPLES]
.nf
quillforge build clients.pdb --creator ABCD --type DATA --name Clients --source clients.jsonl
quillforge info clients.pdb
quillforge dump clients.pdb --images photos --output clients-dump.jsonl
quillforge install clients.pdb --user "Ada Lovelace"
.fi
]=])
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
