# Cross-compiling for 64-bit Windows with MinGW-w64 (POSIX threads, so std::thread works).
# Programs built here run on Linux through cmake/wine-run, which CTest and custom commands use as
# the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUARVEL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUARVEL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARVEL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARVEL_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARVEL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# We ship single static executables: never pick an import library when a static one exists.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
