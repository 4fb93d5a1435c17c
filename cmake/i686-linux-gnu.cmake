# 32-bit x86 Linux from an x86-64 Debian host: Debian's cross compiler (g++-i686-linux-gnu) and
# the target's libraries from its multiarch packages (libmpfr-dev:i386 and the like). The
# programs run on the host as they are. Extended is the x87's long double there, without
# 128-bit integers; the root CMakeLists.txt adds SSE2 for the doubles. tools/cross_check.sh
# installs all of it and uses this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc) # for the C program that tests the library
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
