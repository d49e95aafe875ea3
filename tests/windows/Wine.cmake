# Wine.cmake - included by tests/CMakeLists.txt when cross-building for Windows: every
# test program runs under Wine through CMAKE_CROSSCOMPILING_EMULATOR, in one Wine prefix
# per build tree (build/win32/wine-prefix, build/win64/wine-prefix). The prefix is made
# once and one wine server is kept up by the ctest fixture wine_prefix, so no single
# test pays for Wine's start-up.
find_program(QF_WINE NAMES wine REQUIRED)
find_program(QF_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QF_WINESERVER)
  find_program(QF_WINESERVER NAMES wineserver REQUIRED)
endif()
set(QF_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(QF_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${QF_WINE_RUN} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QF_WINE_RUN})

add_test(NAME wine_prefix_setup COMMAND ${QF_WINE_RUN} --setup)
add_test(NAME wine_prefix_cleanup COMMAND ${QF_WINE_RUN} --cleanup)
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600)
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix)
# Listing the tests of the first executable may have to make the prefix first.
set(QF_DISCOVERY_TIMEOUT 600)
# Added to the properties of every test that runs under Wine.
set(QF_WINE_TEST_PROPERTIES FIXTURES_REQUIRED wine_prefix)

# Paths baked into the test programs as Windows sees them: Wine's drive Z: is the root
# of the Unix file system, whatever the current directory.
set(QF_TARGET_PATH_PREFIX "Z:")
