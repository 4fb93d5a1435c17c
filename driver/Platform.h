// The few operating-system facilities the driver needs, in the form it expects them:
// a millisecond wall clock and case-insensitive comparison. Nothing of the codec here.
#pragma once

#include <cstdint>

// Milliseconds from an arbitrary fixed point; only differences mean anything.
uint64_t WallClockMilliseconds();
// <0, 0 or >0 as a sorts before, equal to or after b, both folded to lower case.
int CompareIgnoringCase(const char* a, const char* b);
