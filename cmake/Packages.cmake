# Packages.cmake - what `cpack` writes from a native build tree (make package): one Debian
# package, quillforge, with the library, its headers and CMake and pkg-config files, the
# quillforge command, its man page and the license, all under /usr. The Windows zip is
# put together from the two Windows trees by cmake/WindowsZip.cmake.
if(WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME quillforge)
set(CPACK_PACKAGE_VENDOR "The Quillforge authors")
set(CPACK_PACKAGE_CONTACT "The Quillforge authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Quillforge builds Palm OS database files (.pdb) from records of named
numeric, text and bitmap fields, reads them back field by field, hands them
to Palm Desktop's HotSync users and writes the C source with which a Palm OS
application reads the same records. This package holds the shared library,
its C header, CMake and pkg-config files, and the quillforge command.")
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
