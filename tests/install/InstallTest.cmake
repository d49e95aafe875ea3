# InstallTest.cmake - cmake -P script run by ctest: installs the build tree into a fresh
# prefix with `cmake --install --prefix`, and into a fresh folder with DESTDIR under the
# configured prefix, and checks each as a user would use it:
#  - every file is where the install folders say (library, its links, headers, CMake
#    package, pkg-config file, license; the tool and its man page when built);
#  - the installed tool runs without LD_LIBRARY_PATH and loads the library of its own
#    prefix (the loader's LD_DEBUG trace names the file it initialised);
#  - a CMake project using find_package(Quillforge CONFIG REQUIRED) configures, builds
#    and runs consumer.c against the --prefix install, and so does consumer.c compiled
#    with the flags that pkg-config gives from the installed quillforge.pc, which must
#    point into the prefix the file lies in, wherever that is.
#   -DBUILD_DIR -DOUT -DCONSUMER_DIR -DGENERATOR -DC_COMPILER -DPKG_CONFIG -DREADELF
#   -DVERSION -DDEFAULT_PREFIX -DLIBDIR -DINCLUDEDIR -DBINDIR -DMANDIR -DDOCDIR -DWITH_TOOL
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR OUT CONSUMER_DIR GENERATOR C_COMPILER PKG_CONFIG VERSION DEFAULT_PREFIX
            LIBDIR INCLUDEDIR BINDIR MANDIR DOCDIR WITH_TOOL)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "" OR "${${var}}" MATCHES "NOTFOUND$")
    message(FATAL_ERROR "InstallTest.cmake: ${var} is not set (pkg-config missing?)")
  endif()
endforeach()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")

# Runs a command; stops the test with its output when it fails. OUT_VAR gets stdout.
function(run out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${stdout}\n${stderr}")
  endif()
  set(${out_var} "${stdout}" PARENT_SCOPE)
endfunction()

# Runs a program that links libquillforge with the loader tracing, without
# LD_LIBRARY_PATH unless one is given, and checks that the library it initialised is the
# one in LIB_DIR. OUT_VAR gets stdout.
function(run_loading out_var lib_dir library_path)
  set(env --unset=LD_LIBRARY_PATH)
  if(library_path)
    set(env LD_LIBRARY_PATH=${library_path})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} LD_DEBUG=files ${ARGN}
    OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE rc)
  list(JOIN ARGN " " command)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${stdout}\n${stderr}")
  endif()
  if(NOT stderr MATCHES "calling init: ([^\n]*libquillforge\\.so[^\n]*)")
    message(FATAL_ERROR "${command}: the loader initialised no libquillforge\n${stderr}")
  endif()
  file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
  file(REAL_PATH "${lib_dir}/libquillforge.so.${VERSION}" expected)
  if(NOT loaded STREQUAL expected)
    message(FATAL_ERROR "${command} loaded ${loaded}, not ${expected}")
  endif()
  set(${out_var} "${stdout}" PARENT_SCOPE)
endfunction()

function(check_files root)
  set(files ${LIBDIR}/libquillforge.so.${VERSION} ${INCLUDEDIR}/quillforge.h ${INCLUDEDIR}/quillforge_version.h
    ${LIBDIR}/cmake/Quillforge/QuillforgeConfig.cmake ${LIBDIR}/cmake/Quillforge/QuillforgeConfigVersion.cmake
    ${LIBDIR}/cmake/Quillforge/QuillforgeTargets.cmake ${LIBDIR}/pkgconfig/quillforge.pc
    ${DOCDIR}/LICENSE ${DOCDIR}/CHANGELOG.md)
  if(WITH_TOOL)
    list(APPEND files ${BINDIR}/quillforge ${MANDIR}/man1/quillforge.1)
  endif()
  foreach(file IN LISTS files)
    if(NOT EXISTS ${root}/${file} OR IS_DIRECTORY ${root}/${file})
      message(FATAL_ERROR "not installed: ${root}/${file}")
    endif()
  endforeach()
  foreach(link libquillforge.so.${major} libquillforge.so)
    if(NOT IS_SYMLINK ${root}/${LIBDIR}/${link})
      message(FATAL_ERROR "not installed as a link: ${root}/${LIBDIR}/${link}")
    endif()
  endforeach()
  file(READ ${root}/${DOCDIR}/LICENSE license)
  if(NOT license MATCHES "MIT License" OR NOT license MATCHES "The Quillforge authors")
    message(FATAL_ERROR "${root}/${DOCDIR}/LICENSE is not the project's license")
  endif()
endfunction()

# The installed tool: --version, then a build and an info that go through the library.
function(check_tool root)
  if(NOT WITH_TOOL)
    return()
  endif()
  set(tool ${root}/${BINDIR}/quillforge)
  if(READELF)
    run(dynamic ${READELF} -d ${tool})
    file(RELATIVE_PATH to_lib /${BINDIR} /${LIBDIR})
    if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN/${to_lib}\\]")
      message(FATAL_ERROR "${tool}: no run path $ORIGIN/${to_lib}\n${dynamic}")
    endif()
  endif()
  run_loading(version ${root}/${LIBDIR} "" ${tool} --version)
  if(NOT version MATCHES "^quillforge ${VERSION}\n")
    message(FATAL_ERROR "${tool} --version says: ${version}")
  endif()
  set(work ${root}/../tool-work)
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/records.jsonl "{\"age\": 30, \"city\": \"Paris\"}\n{\"age\": 41, \"city\": \"Lyon\"}\n")
  run_loading(ignored ${root}/${LIBDIR} "" ${tool} build ${work}/t.pdb --creator ABCD --type DATA
    --name Installed ${work}/records.jsonl)
  run_loading(info ${root}/${LIBDIR} "" ${tool} info ${work}/t.pdb)
  if(NOT info MATCHES "Installed" OR NOT info MATCHES "city")
    message(FATAL_ERROR "${tool} info says:\n${info}")
  endif()
  file(READ ${root}/${MANDIR}/man1/quillforge.1 page)
  if(NOT page MATCHES "\\.TH QUILLFORGE \"1\"[^\n]*quillforge ${VERSION}" OR NOT page MATCHES "\\.SS build")
    message(FATAL_ERROR "${root}/${MANDIR}/man1/quillforge.1 is not the tool's man page")
  endif()
endfunction()

# pkg-config over the quillforge.pc under ROOT alone: the flags must name ROOT's folders.
function(pkg_config_flags out_var root)
  set(env PKG_CONFIG_LIBDIR=${root}/${LIBDIR}/pkgconfig --unset=PKG_CONFIG_PATH)
  run(modversion ${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --modversion quillforge)
  string(STRIP "${modversion}" modversion)
  if(NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config --modversion quillforge says ${modversion}, not ${VERSION}")
  endif()
  run(flags ${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --cflags --libs quillforge)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(seen "")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-([IL])(.+)$")
      set(kind ${CMAKE_MATCH_1})
      file(REAL_PATH "${CMAKE_MATCH_2}" dir)
      if(kind STREQUAL "I")
        file(REAL_PATH ${root}/${INCLUDEDIR} expected)
      else()
        file(REAL_PATH ${root}/${LIBDIR} expected)
      endif()
      if(NOT dir STREQUAL expected)
        message(FATAL_ERROR "pkg-config gives ${flag}, which is not ${expected}")
      endif()
      list(APPEND seen ${kind})
    endif()
  endforeach()
  if(NOT "I" IN_LIST seen OR NOT "L" IN_LIST seen)
    message(FATAL_ERROR "pkg-config gives no -I or no -L: ${flags}")
  endif()
  set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# --prefix at install time.
set(prefix ${OUT}/prefix)
run(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
check_files(${prefix})
check_tool(${prefix})

# find_package(Quillforge CONFIG REQUIRED) from the prefix, and nowhere else.
run(configured ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${OUT}/find-package -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DEXPECTED_VERSION=${VERSION})
if(NOT configured MATCHES "Quillforge ${VERSION} from ${prefix}/")
  message(FATAL_ERROR "the consumer did not find the package in ${prefix}:\n${configured}")
endif()
run(ignored ${CMAKE_COMMAND} --build ${OUT}/find-package)
file(MAKE_DIRECTORY ${OUT}/find-package-work)
run_loading(said ${prefix}/${LIBDIR} "" ${OUT}/find-package/consumer ${OUT}/find-package-work ${VERSION})
message("find_package consumer: ${said}")

# The pkg-config consumer; a prefix off the loader's path needs LD_LIBRARY_PATH to run.
pkg_config_flags(flags ${prefix})
run(ignored ${C_COMPILER} ${CONSUMER_DIR}/consumer.c -o ${OUT}/pkg-config-consumer ${flags})
file(MAKE_DIRECTORY ${OUT}/pkg-config-work)
run_loading(said ${prefix}/${LIBDIR} ${prefix}/${LIBDIR} ${OUT}/pkg-config-consumer ${OUT}/pkg-config-work ${VERSION})
message("pkg-config consumer: ${said}")

# DESTDIR under the configured prefix: the same files, a pkg-config file that follows
# them, a tool that runs from there.
set(staged ${OUT}/destdir${DEFAULT_PREFIX})
run(ignored ${CMAKE_COMMAND} -E env DESTDIR=${OUT}/destdir ${CMAKE_COMMAND} --install ${BUILD_DIR})
check_files(${staged})
check_tool(${staged})
pkg_config_flags(flags ${staged})
message("installed with --prefix ${prefix} and with DESTDIR ${OUT}/destdir: both work")
