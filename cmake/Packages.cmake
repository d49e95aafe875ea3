# Packages.cmake - what `cpack` writes from a native build tree (make package): one Debian
# package, quillforge, with the library, its headers and CMake and pkg-config files, the
# quillforge command, its man page, the Python package and the license, all under /usr.
# `make package` adds the Python wheel that carries the library. The Windows zip is
# put together from the two Windows trees by cmake/WindowsZip.cmake.
if(WIN32)
  return()
endif()

# The Python package, installed beside the library: <prefix>/QUILLFORGE_PYTHON_DIR holds
# quillforge/ (the sources), its dist-info, and quillforge/_installed.py, which names the
# library of the same install relative to the package, so that the package finds it in
# any prefix and under DESTDIR. The dist-info is written at configure time by the
# package's own backend.
set(QUILLFORGE_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
  "Where cmake --install puts the Python package, relative to the prefix (Debian's python3 reads /usr/lib/python3/dist-packages)")
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(QF_PYTHON_STAGE ${PROJECT_BINARY_DIR}/python-install)
  file(RELATIVE_PATH QF_PYTHON_TO_LIBRARY /prefix/${QUILLFORGE_PYTHON_DIR}/quillforge
    /prefix/${CMAKE_INSTALL_LIBDIR}/libquillforge.so.${PROJECT_VERSION_MAJOR})
  file(REMOVE_RECURSE ${QF_PYTHON_STAGE})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bindings/python/quillforge_build.py installed
                          ${QF_PYTHON_STAGE} ${QF_PYTHON_TO_LIBRARY}
    RESULT_VARIABLE QF_PYTHON_STAGED OUTPUT_QUIET)
  if(NOT QF_PYTHON_STAGED EQUAL 0)
    message(FATAL_ERROR "bindings/python/quillforge_build.py could not write the Python package's install files")
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/quillforge DESTINATION ${QUILLFORGE_PYTHON_DIR}
    FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "_installed.py" EXCLUDE PATTERN "__pycache__" EXCLUDE)
  install(DIRECTORY ${QF_PYTHON_STAGE}/ DESTINATION ${QUILLFORGE_PYTHON_DIR})
endif()

set(CPACK_PACKAGE_NAME quillforge)
set(CPACK_PACKAGE_VENDOR "The Quillforge authors")
set(CPACK_PACKAGE_CONTACT "The Quillforge authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Quillforge builds Palm OS database files (.pdb) from records of named
numeric, text and bitmap fields, reads them back field by field, hands them
to Palm Desktop's HotSync users and writes the C source with which a Palm OS
application reads the same records. This package holds the shared library,
its C header, CMake and pkg-config files, the quillforge command and the
Python package (import quillforge).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Depends: computed by dpkg-shlibdeps from what the binaries link (libc6, libstdc++6,
# libgcc-s1); the shlibs file and the ldconfig trigger make the library a proper one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
