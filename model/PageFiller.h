// Makes committed memory resident before the model first writes to it, on a thread of its own.
// The system clears each new page at its first touch, and for the large pages the trie asks
// for that is a wait of milliseconds; the pool and the arena commit one step ahead and hand
// that step to the filler, so the clearing happens beside the coding loop instead of in it.
// Only the pages' residence changes, never their contents, so the thread needs no agreement
// with the loop about who writes what.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

struct PageFiller {
    struct Range {
        void* At;
        size_t Bytes;
    };
    std::thread Thread;
    std::mutex Lock; // guards Pending and Stopping
    std::condition_variable Wake;
    std::vector<Range> Pending;
    bool Stopping = false;
    ~PageFiller();
};

// Call order: StartPageFiller, FillPages any number of times, StopPageFiller before the memory
// handed over is released. False when no thread could be started; the filler is then unused.
bool StartPageFiller(PageFiller& filler);
// Asks for [at, at + bytes), committed memory, to be made resident; returns at once.
void FillPages(PageFiller& filler, void* at, size_t bytes);
// Finishes the range in hand, drops the rest, and ends the thread.
void StopPageFiller(PageFiller& filler);
