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

// A commit waits for the range the thread is making resident: it changes the address space's
// mappings, which the system does not do while that range's pages are being cleared, and where
// they clear slowly that is milliseconds. So the provider commits CommitChunk beyond what is
// asked for, within the reservation, and most asks find their range committed already; where
// the system refuses that much, only what is asked for is committed.
constexpr size_t CommitChunk = size_t{32} << 20;

struct PageFiller {
    struct Range {
        void* At;
        size_t Bytes;
    };
    // The reservations made through the provider, and how far each is committed from its
    // start: used by the coding thread alone, which makes all of its calls.
    struct Reservation {
        char* At;
        size_t Bytes;
        size_t Committed;
    };
    std::vector<Reservation> Reservations;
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
