# mingw-i686.cmake - cross-compiling Quillforge.dll for i686 Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QF_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
