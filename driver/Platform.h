// The few operating-system facilities the driver needs, in the form it expects them: the
// program's arguments in UTF-8, a millisecond wall clock, and the cores and memory the machine
// offers. Nothing of the codec here. Platform.cpp has the POSIX forms, PlatformWindows.cpp the
// Windows ones.
#pragma once

#include <cstdint>

namespace ostr {

// Runs `program` on the command line's arguments in UTF-8: argv as it is on POSIX systems, the
// wide command line converted on Windows, whose argv holds the arguments in the console's code
// page.
int RunWithUtf8Arguments(int argc, char** argv, int (*program)(int, const char* const*));

// Milliseconds from an arbitrary fixed point; only differences mean anything.
uint64_t WallClockMilliseconds();
// The processors this process may run on, at least 1.
uint32_t AvailableCores();
// The machine's physical memory in bytes; 0 where it cannot be told.
uint64_t PhysicalMemory();

} // namespace ostr
