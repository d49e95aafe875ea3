# StdcallDef.cmake - cmake -P script for the 32-bit Windows DLL. __stdcall names carry
# their argument bytes (_PDBopen@16); hosts bind the bare name and the ordinal from
# src/frame/Quillforge.def, while C callers of the import library reference the decorated
# symbol. This script reads the decorated names from the object files and writes
# Quillforge.def again with each name decorated: the linker then exports the bare names
# (--kill-at) and dlltool makes an import library with the decorated symbols.
# An export of the .def without a __stdcall definition fails the build here.
#
#   -DNM=<nm> -DDEF=<source .def> -DOUT=<decorated .def> -DOBJECTS=<obj|obj|...>
cmake_minimum_required(VERSION 3.25)

foreach(var NM DEF OUT OBJECTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "StdcallDef.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
execute_process(COMMAND ${NM} --defined-only ${OBJECTS}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "StdcallDef.cmake: ${NM} failed (${rc})")
endif()

file(STRINGS ${DEF} lines)
set(out "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)[ \t]*$")
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
      message(FATAL_ERROR "StdcallDef.cmake: export ${name} has no __stdcall definition")
    endif()
    string(APPEND out "    ${name}@${CMAKE_MATCH_1} @${ordinal}\n")
  else()
    string(APPEND out "${line}\n")
  endif()
endforeach()

# Rewritten only when it changes, so an unchanged export list relinks nothing.
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL out)
  file(WRITE ${OUT} "${out}")
endif()
