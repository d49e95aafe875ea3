# emscripten.cmake - toolchain for the WebAssembly build (Debian's emscripten package, no
# downloaded SDK): the compilers are emcc and em++, the platform file is the package's own.
# Its optimizer runs on Node and needs Debian's node-acorn, which lies in /usr/share/nodejs
# (the preset sets NODE_PATH to it).
find_program(QF_EMCC emcc REQUIRED)
set(QF_EMSCRIPTEN_ROOT /usr/share/emscripten CACHE PATH "The emscripten installation")
include(${QF_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

# stb_image is a header of the build machine (libstb-dev); the platform file limits the
# search to emscripten's sysroot, so its folder is named here.
if(NOT QF_STB_INCLUDE_DIR AND EXISTS /usr/include/stb/stb_image.h)
  set(QF_STB_INCLUDE_DIR /usr/include/stb CACHE PATH "The folder of stb_image.h")
endif()
