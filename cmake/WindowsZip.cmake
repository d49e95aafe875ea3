# WindowsZip.cmake - cmake -P script (make package): the Windows zip,
# Quillforge-VERSION-windows.zip, from the win32 and win64 build trees. Each tree is
# installed, stripped, into a folder of its own (win32/, win64/: bin/Quillforge.dll and
# bin/quillforge.exe beside it,
# lib/libQuillforge.dll.a and lib/Quillforge.def, include/, the CMake and pkg-config
# files, share/doc/quillforge/), with LICENSE and CHANGELOG.md at the top.
#   -DSOURCE_DIR=<source tree> -DOUT=<folder for the zip> -DTREES=<win32 tree;win64 tree>
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR OUT TREES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WindowsZip.cmake: ${var} is not set")
  endif()
endforeach()

# The release, as the trees' generated header has it; both trees must be the same one.
set(version "")
foreach(tree IN LISTS TREES)
  file(STRINGS ${tree}/include/quillforge_version.h line REGEX "#define QF_VERSION_STRING ")
  string(REGEX MATCH "\"([0-9.]+)\"" ignored "${line}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "WindowsZip.cmake: no version in ${tree}/include/quillforge_version.h")
  endif()
  if(version AND NOT version STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "WindowsZip.cmake: the trees are versions ${version} and ${CMAKE_MATCH_1}")
  endif()
  set(version ${CMAKE_MATCH_1})
endforeach()

# Each tree must have built quillforge.exe, which the zip carries beside the DLL.
foreach(tree IN LISTS TREES)
  if(NOT EXISTS ${tree}/quillforge.exe)
    message(FATAL_ERROR "WindowsZip.cmake: ${tree}/quillforge.exe is missing (the preset builds it with QUILLFORGE_TOOLS)")
  endif()
endforeach()

set(name Quillforge-${version}-windows)
set(stage ${OUT}/windows-stage)
file(REMOVE_RECURSE ${stage})
foreach(tree IN LISTS TREES)
  cmake_path(GET tree FILENAME arch)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${tree} --prefix ${stage}/${name}/${arch} --strip
    OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "WindowsZip.cmake: installing ${tree} failed (${rc})")
  endif()
endforeach()
file(COPY ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/CHANGELOG.md DESTINATION ${stage}/${name})

# Written beside the target and renamed over it, so a failure leaves no partial zip.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${name}.zip.tmp --format=zip ${name}
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}/${name}.zip.tmp)
  message(FATAL_ERROR "WindowsZip.cmake: writing ${name}.zip failed (${rc})")
endif()
file(RENAME ${OUT}/${name}.zip.tmp ${OUT}/${name}.zip)
file(REMOVE_RECURSE ${stage})
message("${OUT}/${name}.zip")
