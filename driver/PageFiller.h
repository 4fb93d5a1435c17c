// Makes committed memory resident before the model first writes to it, on a thread of its own.
// The system clears each new page at its first touch, and for the large pages the trie asks
// for that is a wait of milliseconds; the pool and the arena commit one step ahead and ask for
// that step to be made resident, so the clearing happens beside the coding loop instead of in
// it. Only the pages' residence changes, never their contents, so the thread needs no
// agreement with the loop about who writes what.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "model/MemoryProvider.h"

namespace ostr {

struct PageFiller {
    struct Range {
        void* At;
        size_t Bytes;
    };
    std::thread Thread;
    std::mutex Lock; // guards Pending, InHand and Stopping
    std::condition_variable Wake;
    std::condition_variable Idle; // InHand has become false
    std::vector<Range> Pending;
    bool InHand = false; // a range is being made resident outside the lock
    bool Stopping = false;
    ~PageFiller();
};

// Call order: StartPageFiller, then the model runs on PageFillerMemory, then StopPageFiller.
// False when no thread could be started; the provider then makes nothing resident ahead.
bool StartPageFiller(PageFiller& filler);
// The system's memory, with each committed range made resident by the filler's thread. A
// release drops what is still asked for and waits for the range in hand.
MemoryProvider PageFillerMemory(PageFiller& filler);
// Finishes the range in hand, drops the rest, and ends the thread.
void StopPageFiller(PageFiller& filler);

} // namespace ostr
