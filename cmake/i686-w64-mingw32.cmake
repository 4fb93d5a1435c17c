# 32-bit Windows from an x86-64 Debian host (cmake/w64-mingw32.cmake). Extended is the x87's
# long double there, without 128-bit integers; the root CMakeLists.txt adds SSE2 for the doubles
# and marks the programs large-address-aware. tools/cross_check.sh windows-x86 installs and
# builds all of it and uses this file.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/w64-mingw32.cmake)
