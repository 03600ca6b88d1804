# Cross-builds prfmod for 64-bit Windows with Debian's mingw-w64 (the POSIX
# threads flavour, g++-mingw-w64-x86-64-posix, whose C++ library has
# std::thread and the rest that GoogleTest wants).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PRFMOD_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PRFMOD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PRFMOD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PRFMOD_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross tree only; programs (the build
# tools, Wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PRFMOD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
