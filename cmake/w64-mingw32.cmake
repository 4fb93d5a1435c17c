# Windows from an x86-64 Debian host, for the processor CMAKE_SYSTEM_PROCESSOR (x86_64 or i686)
# that the including toolchain file sets: Debian's MinGW-w64 cross compiler in its POSIX thread
# form (g++-mingw-w64-*-posix, whose C++ library has std::thread), and wine to run what is
# built. Debian has no Windows builds of the codec's libraries: MPFR and GMP come from
# OSTR_WINDOWS_DEPS, built by tools/windows_deps.sh, and xxHash is used header-only from the
# host's libxxhash-dev. The programs are linked statically, so that they need no DLL beside
# them.
set(CMAKE_SYSTEM_NAME Windows)
set(ostr_mingw ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${ostr_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ostr_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${ostr_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ostr_mingw} ${OSTR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(OSTR_XXHASH_HEADER /usr/include/xxhash.h CACHE FILEPATH "an xxhash.h to inline")
