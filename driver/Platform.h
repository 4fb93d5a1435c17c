// The few operating-system facilities the driver needs, in the form it expects them:
// a millisecond wall clock, case-insensitive comparison, and the cores and memory the machine
// offers. Nothing of the codec here.
#pragma once

#include <cstdint>

namespace ostr {

// Milliseconds from an arbitrary fixed point; only differences mean anything.
uint64_t WallClockMilliseconds();
// <0, 0 or >0 as a sorts before, equal to or after b, both folded to lower case.
int CompareIgnoringCase(const char* a, const char* b);
// The processors this process may run on, at least 1.
uint32_t AvailableCores();
// The machine's physical memory in bytes; 0 where it cannot be told.
uint64_t PhysicalMemory();

} // namespace ostr
