# PackageTest.cmake - cmake -P script run by `make test-package` after `make package`:
# checks what build/packages/ holds.
#  - The Debian package: its control fields (name, version, architecture, the
#    dependencies dpkg-shlibdeps found, the shlibs line) and its contents list (library
#    with its links, headers, CMake and pkg-config files, tool, man page, license, and
#    nothing outside /usr). Then it is installed with dpkg into a scratch root of its
#    own (dpkg --root --unpack: the files and dpkg's record of them, without the
#    ldconfig of its maintainer scripts, which need a whole system inside the root;
#    without root, dpkg-deb -x unpacks it instead), and from there the tool runs and a
#    pkg-config consumer builds and runs against the packaged library.
#  - The Python wheel: platform-tagged, the package with the library inside it.
#  - The Windows zip, when there is one: both DLLs and both quillforge.exe (each of its
#    own machine type, the tool importing only Quillforge.dll and Windows' own DLLs), their
#    import libraries, the .def as in the source tree, the headers and the license.
#   -DBUILD_DIR=<native build tree> -DSOURCE_DIR=<source tree> -DOUT=<scratch folder>
#   -DWINDOWS=<ON when the zip must be there>
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR SOURCE_DIR OUT WINDOWS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PackageTest.cmake: ${var} is not set")
  endif()
endforeach()

include(${BUILD_DIR}/InstallTestSettings.cmake)
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(DPKG dpkg REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/InstallChecks.cmake)
if(NOT WITH_TOOL)
  message(FATAL_ERROR "PackageTest.cmake: ${BUILD_DIR} is built without the tool, which the package holds")
endif()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# ---------------------------------------------------------------------------------------
run(arch ${DPKG} --print-architecture)
string(STRIP "${arch}" arch)
set(deb ${BUILD_DIR}/packages/quillforge_${VERSION}_${arch}.deb)
if(NOT EXISTS ${deb})
  message(FATAL_ERROR "no Debian package ${deb}: run make package")
endif()

function(control_field out field)
  run(value ${DPKG_DEB} -f ${deb} ${field})
  string(STRIP "${value}" value)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
control_field(package Package)
control_field(version Version)
control_field(architecture Architecture)
control_field(depends Depends)
control_field(maintainer Maintainer)
control_field(description Description)
if(NOT package STREQUAL "quillforge" OR NOT version STREQUAL VERSION OR NOT architecture STREQUAL arch)
  message(FATAL_ERROR "${deb}: Package ${package}, Version ${version}, Architecture ${architecture}")
endif()
foreach(dependency libc6 libstdc\\+\\+6)
  if(NOT depends MATCHES "(^|, )${dependency} \\(>= [^)]+\\)")
    message(FATAL_ERROR "${deb}: Depends has no versioned ${dependency}: ${depends}")
  endif()
endforeach()
if(maintainer STREQUAL "" OR NOT description MATCHES "Palm OS")
  message(FATAL_ERROR "${deb}: Maintainer '${maintainer}', Description '${description}'")
endif()
run(ignored ${DPKG_DEB} -e ${deb} ${OUT}/control)
file(READ ${OUT}/control/shlibs shlibs)
if(NOT shlibs STREQUAL "libquillforge ${major} quillforge (= ${VERSION})\n")
  message(FATAL_ERROR "${deb}: shlibs is '${shlibs}'")
endif()

# The contents list: "MODE OWNER SIZE DATE TIME ./PATH[ -> TARGET]".
run(listing ${DPKG_DEB} -c ${deb})
string(REPLACE "\n" ";" listing "${listing}")
set(entries "")
foreach(line IN LISTS listing)
  if(line MATCHES " \\./([^ ]*)( -> (.*))?$")
    set(path "${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_3)
      string(APPEND path " -> ${CMAKE_MATCH_3}")
    endif()
    if(NOT path STREQUAL "" AND NOT path MATCHES "^usr/")
      message(FATAL_ERROR "${deb} holds ${path}, outside /usr")
    endif()
    list(APPEND entries "${path}")
  endif()
endforeach()
foreach(path usr/${LIBDIR}/libquillforge.so.${VERSION}
    "usr/${LIBDIR}/libquillforge.so.${major} -> libquillforge.so.${VERSION}"
    "usr/${LIBDIR}/libquillforge.so -> libquillforge.so.${major}"
    usr/${INCLUDEDIR}/quillforge.h usr/${INCLUDEDIR}/quillforge_version.h
    usr/${LIBDIR}/cmake/Quillforge/QuillforgeConfig.cmake usr/${LIBDIR}/pkgconfig/quillforge.pc
    usr/${BINDIR}/quillforge usr/${MANDIR}/man1/quillforge.1 usr/${DOCDIR}/LICENSE)
  if(NOT path IN_LIST entries)
    message(FATAL_ERROR "${deb} does not hold ${path}")
  endif()
endforeach()

# Installed with dpkg into an empty root of its own.
set(root ${OUT}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates ${root}/var/lib/dpkg/triggers)
file(TOUCH ${root}/var/lib/dpkg/status)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  run(ignored ${DPKG} --root=${root} --log=/dev/null --force-depends --unpack ${deb})
  run(status ${DPKG} --root=${root} --status quillforge)
  if(NOT status MATCHES "Status: install ok unpacked" OR NOT status MATCHES "Version: ${VERSION}")
    message(FATAL_ERROR "dpkg in ${root} records:\n${status}")
  endif()
  run(files ${DPKG} --root=${root} --listfiles quillforge)
  if(NOT files MATCHES "/usr/${LIBDIR}/libquillforge.so.${VERSION}\n")
    message(FATAL_ERROR "dpkg in ${root} lists:\n${files}")
  endif()
  set(how "installed with dpkg --root")
else()
  run(ignored ${DPKG_DEB} -x ${deb} ${root})
  set(how "unpacked with dpkg-deb -x (not root)")
endif()
check_files(${root}/usr)
check_tool(${root}/usr)
check_python(${root}/usr)
check_pkg_config_consumer(${root}/usr ${OUT})
message("${deb}: control fields and contents as expected; ${how} into ${root}, the tool runs and a consumer builds against it")

# The Python wheel that carries the library: platform-tagged, with the package, the
# library inside it, and the metadata pip needs.
file(GLOB wheels ${BUILD_DIR}/packages/quillforge-${VERSION}-py3-none-linux_*.whl)
list(LENGTH wheels found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "no single Python wheel quillforge-${VERSION}-py3-none-linux_*.whl in ${BUILD_DIR}/packages: ${wheels}")
endif()
run(members ${PYTHON} -c "import sys, zipfile\nprint(*sorted(zipfile.ZipFile(sys.argv[1]).namelist()))" ${wheels})
foreach(member quillforge/__init__.py quillforge/libquillforge.so.${major} quillforge-${VERSION}.dist-info/METADATA
    quillforge-${VERSION}.dist-info/WHEEL quillforge-${VERSION}.dist-info/RECORD)
  if(NOT members MATCHES "(^| )${member}( |\n)")
    message(FATAL_ERROR "${wheels} does not hold ${member}: ${members}")
  endif()
endforeach()
message("${wheels}: the package and the library")

# ---------------------------------------------------------------------------------------
set(zip ${BUILD_DIR}/packages/Quillforge-${VERSION}-windows.zip)
if(NOT WINDOWS)
  return()
endif()
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "no Windows zip ${zip}: run make package with mingw-w64 installed")
endif()
set(top Quillforge-${VERSION}-windows)
run(listing ${CMAKE_COMMAND} -E tar tf ${zip})
string(REPLACE "\n" ";" listing "${listing}")
set(expected ${top}/LICENSE)
foreach(arch win32 win64)
  list(APPEND expected ${top}/${arch}/bin/Quillforge.dll ${top}/${arch}/bin/quillforge.exe ${top}/${arch}/lib/libQuillforge.dll.a
    ${top}/${arch}/lib/Quillforge.def ${top}/${arch}/include/quillforge.h ${top}/${arch}/include/quillforge_version.h
    ${top}/${arch}/share/doc/quillforge/LICENSE)
endforeach()
foreach(path IN LISTS expected)
  if(NOT path IN_LIST listing)
    message(FATAL_ERROR "${zip} does not hold ${path}")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT}/zip)
run(ignored ${CMAKE_COMMAND} -E chdir ${OUT}/zip ${CMAKE_COMMAND} -E tar xf ${zip})
find_program(FILE_COMMAND file REQUIRED)
find_program(OBJDUMP_win32 i686-w64-mingw32-objdump)
find_program(OBJDUMP_win64 x86_64-w64-mingw32-objdump)
foreach(arch_type "win32;PE32 executable \\(DLL\\).*Intel 80386" "win64;PE32\\+ executable \\(DLL\\).*x86-64")
  list(GET arch_type 0 arch)
  list(GET arch_type 1 pattern)
  run(kind ${FILE_COMMAND} -b ${OUT}/zip/${top}/${arch}/bin/Quillforge.dll)
  if(NOT kind MATCHES "${pattern}")
    message(FATAL_ERROR "${arch}/bin/Quillforge.dll is: ${kind}")
  endif()
  string(REPLACE "\\(DLL\\)" "\\(console\\)" tool_pattern "${pattern}")
  run(kind ${FILE_COMMAND} -b ${OUT}/zip/${top}/${arch}/bin/quillforge.exe)
  if(NOT kind MATCHES "${tool_pattern}")
    message(FATAL_ERROR "${arch}/bin/quillforge.exe is: ${kind}")
  endif()
  # What the tool imports: Quillforge.dll and Windows' own DLLs, no C or C++ runtime of
  # the compiler's (libstdc++, libgcc, winpthread).
  if(OBJDUMP_${arch})
    run(imports ${OBJDUMP_${arch}} -p ${OUT}/zip/${top}/${arch}/bin/quillforge.exe)
    string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${imports}")
    string(REPLACE "DLL Name: " "" dlls "${dlls}")
    foreach(dll IN LISTS dlls)
      string(TOLOWER "${dll}" dll)
      if(NOT dll MATCHES "^(quillforge|kernel32|msvcrt|shell32|advapi32|user32)\\.dll$")
        message(FATAL_ERROR "${arch}/bin/quillforge.exe imports ${dll}")
      endif()
    endforeach()
    if(NOT "quillforge.dll" IN_LIST dlls AND NOT "Quillforge.dll" IN_LIST dlls)
      message(FATAL_ERROR "${arch}/bin/quillforge.exe does not import Quillforge.dll: ${dlls}")
    endif()
  endif()
  file(READ ${OUT}/zip/${top}/${arch}/lib/Quillforge.def def HEX)
  file(READ ${SOURCE_DIR}/src/frame/Quillforge.def source_def HEX)
  if(NOT def STREQUAL source_def)
    message(FATAL_ERROR "${arch}/lib/Quillforge.def differs from src/frame/Quillforge.def")
  endif()
endforeach()
message("${zip}: both DLLs and tools, import libraries, .def, headers and license")
