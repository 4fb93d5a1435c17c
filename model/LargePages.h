// The 2 MiB boundary of node memory, on every system: reservations start and end on it and
// every commit runs on to the next one, so that the model sees the same rounding everywhere.
// The system's part of a commit, for NodeMemory.cpp, is in NodeMemoryPosix.cpp and
// NodeMemoryWindows.cpp with the rest of the system's calls.
#pragma once

#include <cstddef>

namespace ostr {

constexpr size_t LargePage = size_t{1} << 21;

inline size_t RoundUpToLargePage(size_t bytes) {
    return (bytes + LargePage - 1) & ~(LargePage - 1);
}

// Makes [at, at + bytes) of a reservation read-write, both ends on the boundary; false on
// failure.
bool CommitLargePages(void* at, size_t bytes);

} // namespace ostr
