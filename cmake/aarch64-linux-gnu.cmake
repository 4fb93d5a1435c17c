# 64-bit ARM Linux from an x86-64 Debian host: Debian's cross compiler (g++-aarch64-linux-gnu),
# the target's libraries from its multiarch packages (libmpfr-dev:arm64 and the like), and
# qemu-user to run what is built. The programs run on the target's C library from those
# packages (libc6:arm64), not on the cross compiler's copy, which may be another release of it.
# Extended is the software form there. tools/cross_check.sh installs all of it and uses this
# file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc) # for the C program that tests the library
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
