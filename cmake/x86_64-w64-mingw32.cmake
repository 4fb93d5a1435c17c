# 64-bit Windows from an x86-64 Debian host (cmake/w64-mingw32.cmake). Extended is the x87's
# long double there, as on Linux. tools/cross_check.sh windows-x64 installs and builds all of it
# and uses this file.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/w64-mingw32.cmake)
