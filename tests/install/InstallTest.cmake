# InstallTest.cmake - cmake -P script run by ctest: installs the build tree into a fresh
# prefix with `cmake --install --prefix`, and into a fresh folder with DESTDIR under the
# configured prefix, and checks each as a user would use it:
#  - every file is where the install folders say (library, its links, headers, CMake
#    package, pkg-config file, license; the tool and its man page when built);
#  - the Python package lies beside the library and names that library as its own;
#  - the installed tool runs without LD_LIBRARY_PATH and loads the library of its own
#    prefix (the loader's LD_DEBUG trace names the file it initialised);
#  - a CMake project using find_package(Quillforge CONFIG REQUIRED) configures, builds
#    and runs consumer.c against the --prefix install, and so does consumer.c compiled
#    with the flags that pkg-config gives from the installed quillforge.pc, which must
#    point into the prefix the file lies in, wherever that is.
#   -DBUILD_DIR=<build tree> -DOUT=<scratch folder>; the rest comes from the tree's
#   InstallTestSettings.cmake.
cmake_minimum_required(VERSION 3.25)

include(${BUILD_DIR}/InstallTestSettings.cmake)
if(PKG_CONFIG STREQUAL "" OR PKG_CONFIG MATCHES "NOTFOUND$")
  message(FATAL_ERROR "InstallTest.cmake: pkg-config was not found when the tree was configured")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/InstallChecks.cmake)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# --prefix at install time.
set(prefix ${OUT}/prefix)
run(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
check_files(${prefix})
check_tool(${prefix})
check_python(${prefix})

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

check_pkg_config_consumer(${prefix} ${OUT})

# DESTDIR under the configured prefix: the same files, a pkg-config file that follows
# them, a tool that runs from there.
set(staged ${OUT}/destdir${DEFAULT_PREFIX})
run(ignored ${CMAKE_COMMAND} -E env DESTDIR=${OUT}/destdir ${CMAKE_COMMAND} --install ${BUILD_DIR})
check_files(${staged})
check_tool(${staged})
check_python(${staged})
pkg_config_flags(flags ${staged})
message("installed with --prefix ${prefix} and with DESTDIR ${OUT}/destdir: both work")
