# The tests of a Windows build, cross-compiled on a Linux host and run there under wine (the
# toolchain's CMAKE_CROSSCOMPILING_EMULATOR): the numeric checksums here, and GoogleTest built
# for the target from its source (Debian's googletest package) for the C++ test programs that
# need nothing of POSIX, which tests/CMakeLists.txt defines for every build. The Python and
# shell tests drive the programs as Linux processes and stay with the Linux builds;
# tools/cross_check.sh runs the round trips and golden cases instead.
set(OSTR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for the target")
# The host's folders as wine shows them: its Z: drive is the host's root.
get_filename_component(corpus_on_host ${CORPUS_DIR} ABSOLUTE)
set(TARGET_CORPUS_DIR "Z:${corpus_on_host}")

add_executable(numeric_checksum NumericChecksum.cpp)
target_link_libraries(numeric_checksum PRIVATE ostr_codec)
add_executable(numeric_checksum_portable NumericChecksum.cpp ${CMAKE_SOURCE_DIR}/model/Numeric.cpp)
target_include_directories(numeric_checksum_portable PRIVATE ${CMAKE_SOURCE_DIR} ${MPFR_INCLUDE_DIR})
target_compile_definitions(numeric_checksum_portable PRIVATE OSTR_PORTABLE_NUMERIC=1
                           OSTR_SOFT_EXTENDED=1)
target_link_libraries(numeric_checksum_portable PRIVATE ${MPFR_LIBRARY} ${GMP_LIBRARY})

if(NOT EXISTS ${OSTR_GTEST_SOURCE}/CMakeLists.txt)
  message(STATUS "no GoogleTest source at ${OSTR_GTEST_SOURCE}: only the numeric checksums")
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${OSTR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(GTEST_TARGETS gtest gtest_main)
