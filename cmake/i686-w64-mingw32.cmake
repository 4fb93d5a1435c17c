# 32-bit Windows from an x86-64 Debian host: Debian's MinGW-w64 cross compiler in its POSIX
# thread form (g++-mingw-w64-i686-posix, whose C++ library has std::thread), and wine to run
# what is built. Extended is the x87's long double there, without 128-bit integers; the root
# CMakeLists.txt adds SSE2 for the doubles and marks the programs large-address-aware. Debian
# has no Windows builds of the codec's libraries: MPFR and GMP come from OSTR_WINDOWS_DEPS, built by
# tools/windows_deps.sh, and xxHash is used header-only from the host's libxxhash-dev. The
# programs are linked statically, so that they need no DLL beside them. tools/cross_check.sh
# windows-x86 installs and builds all of it and uses this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${OSTR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(OSTR_XXHASH_HEADER /usr/include/xxhash.h CACHE FILEPATH "an xxhash.h to inline")
