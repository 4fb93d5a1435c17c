// libostr.so holds the codec archive whole (see CMakeLists.txt); its version script leaves
// only the C interface of lib/ostr.h exported. Nothing of its own here.
