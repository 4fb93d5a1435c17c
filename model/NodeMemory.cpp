// Node memory on Linux: a PROT_NONE reservation whose blocks are made read-write one at a time.
// Making them read-write is what charges them against the commit limit, so a refused commit
// shows up here as a failure rather than later as the process being killed.
#include "model/NodeMemory.h"

#include <sys/mman.h>

void* ReserveAddressSpace(size_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : at;
}

bool CommitMemory(void* at, size_t bytes) {
    return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

void ReleaseAddressSpace(void* at, size_t bytes) {
    if (at) munmap(at, bytes);
}
