// POSIX versions of the driver's platform facilities.
#include "driver/Platform.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace ostr {

uint64_t WallClockMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, rounded down: 2 s and 999999 ns gives 2000, 2 s and 1000000 ns gives
    // 2001.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

int RunWithUtf8Arguments(int argc, char** argv, int (*program)(int, const char* const*)) {
    return program(argc, argv);
}

uint32_t AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<uint32_t>(CPU_COUNT(&set));
    // Reached when the affinity mask cannot be read or is empty. Online processors may outnumber
    // those the process may use, so this count comes second.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

uint64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Widened before multiplying, so the product cannot overflow a 32-bit long.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

} // namespace ostr
