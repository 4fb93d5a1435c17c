// Linux versions of the driver's platform facilities.
#include "driver/Platform.h"

#include <time.h>

uint64_t WallClockMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

static unsigned char ToLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

int CompareIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int x = ToLower(static_cast<unsigned char>(*a));
        const int y = ToLower(static_cast<unsigned char>(*b));
        if (x != y || x == 0) return x - y;
    }
}
