# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need). Static libraries only: the executable carries everything
# but what Windows itself ships.
#
# KORVAL_WINDOWS_DEPS (cache variable or environment): the prefix that
# scripts/windows-deps.sh filled with the cross-built libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVAL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVAL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVAL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVAL_MINGW}-windres)
set(CMAKE_AR ${KORVAL_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVAL_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KORVAL_WINDOWS_DEPS AND DEFINED ENV{KORVAL_WINDOWS_DEPS})
  set(KORVAL_WINDOWS_DEPS $ENV{KORVAL_WINDOWS_DEPS})
endif()
# Try-compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVAL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVAL_MINGW} ${KORVAL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives over import libraries (zlib ships both).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config reads only the cross prefix's files, never the build machine's.
if(KORVAL_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${KORVAL_WINDOWS_DEPS}/lib/pkgconfig:/usr/${KORVAL_MINGW}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")

