# DllTables.cmake - cmake -P script run by ctest on the build machine: reads the export
# and import tables of Quillforge.dll with the mingw-w64 objdump and checks that
#  - the DLL exports exactly the 57 names, each at its fixed ordinal, nothing else;
#  - it imports from Windows' own DLLs only (no libgcc, libstdc++ or winpthread DLL,
#    which a host machine does not have).
#   -DOBJDUMP=<objdump> -DDLL=<Quillforge.dll>
cmake_minimum_required(VERSION 3.25)

set(expected_exports
  "1 PDBgetRecordCount" "2 PDBgetNumFieldWithID" "3 PDBgetFieldCount"
  "4 PDBgetIsNumFieldWithID" "5 PDBgetIsStrFieldWithID" "6 PDBgetStrFieldWithID"
  "7 PDBsetInstallFlag" "8 PDBgetUserInfo" "9 PDBgetUserCount" "10 PDBgetStrField"
  "11 PDBgetNumField" "12 PDBgetRecord" "13 PDBload" "14 PDBcDevelopper" "15 PDBclose"
  "16 PDBbuild" "17 PDBaddRecord" "18 PDBaddBmpField" "19 PDBaddStrField"
  "20 PDBaddNumField" "21 PDBopen" "22 PDBgetUserInfoEx" "23 PDBgetVersion"
  "24 PDBgetLastError" "25 PDBgetFieldNameWithID" "26 PDBgetIsBmpFieldWithID"
  "27 PDBgetEntryCount" "28 PDBgetEntryFieldID" "29 PDBgetStrFieldEx" "30 PDBgetStrFieldWithIDEx"
  "31 PDBgetBmpField" "32 PDBgetBmpFieldWithID" "33 PDBgetEntryNumField" "34 PDBgetEntryStrField"
  "35 PDBgetEntryBmpField" "36 PDBgetDbName" "37 PDBgetDbType" "38 PDBgetDbCreator"
  "39 PDBgetDbAttributes" "40 PDBgetDbVersion" "41 PDBgetDbCreationDate"
  "42 PDBgetDbModificationDate" "43 PDBgetDbBackupDate" "44 PDBgetDbModificationNumber"
  "45 PDBsetTextEncoding" "46 PDBgetReplacedCount" "47 PDBdefineField" "48 PDBaddPictureField"
  "49 PDBaddPixelField" "50 PDBgetFieldID" "51 PDBgetResultText" "52 PDBgetFilePath"
  "53 PDBinstallFile" "54 PDBprobeFile" "55 PDBsetMessages" "56 PDBgetNumColumn"
  "57 PDBgetStrColumn" "58 PDBaddColumns")
# Windows' own DLLs that the library may use (files, registry, message box, C runtime).
set(allowed_imports ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(failures "")
set(base "")
set(section "")
set(addresses "")
set(exports "")
set(imports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
    set(base ${CMAKE_MATCH_1})
  elseif(line MATCHES "^Export Address Table -- ")
    set(section addresses)
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section names)
  elseif(line MATCHES "^[ \t]*$")
    set(section "")
  elseif(section STREQUAL "addresses" AND line MATCHES "\\+base\\[ *([0-9]+)\\]")
    list(APPEND addresses ${CMAKE_MATCH_1})
  elseif(section STREQUAL "names" AND line MATCHES "^[ \t]+\\[ *([0-9]+)\\] ([^ \t]+)")
    # The index into the address table; the ordinal adds the base.
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND exports "${ordinal} ${CMAKE_MATCH_2}")
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" dll)
    list(APPEND imports "${dll}")
  endif()
endforeach()

if(NOT base STREQUAL "1")
  list(APPEND failures "ordinal base is '${base}', not 1")
endif()
list(SORT exports COMPARE NATURAL)
set(sorted_expected ${expected_exports})
list(SORT sorted_expected COMPARE NATURAL)
if(NOT exports STREQUAL sorted_expected)
  list(APPEND failures "exports by name are [${exports}], expected [${sorted_expected}]")
endif()
# An export by ordinal only would show in the address table without a name.
list(LENGTH addresses address_count)
list(LENGTH expected_exports expected_count)
if(NOT address_count EQUAL expected_count)
  list(APPEND failures "the export address table has ${address_count} entries, not ${expected_count}")
endif()

if(NOT "KERNEL32.DLL" IN_LIST imports)
  list(APPEND failures "no import from KERNEL32.dll found: objdump output not understood")
endif()
foreach(dll IN LISTS imports)
  if(NOT dll IN_LIST allowed_imports)
    list(APPEND failures "imports ${dll}, which is not one of Windows' own DLLs")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
message(STATUS "${DLL}: ${expected_count} exports at their ordinals; imports ${imports}")
