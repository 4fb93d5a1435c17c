/*
 * A single worker thread takes queued ranges oldest first and makes each resident with the lock
 * released, so handing over a range never waits for that work.
 */
#include "model/PageFiller.h"

#include "model/NodeMemory.h"

static void Serve(PageFiller& filler) {
    std::unique_lock<std::mutex> hold(filler.Lock);
    for (;;) {
        filler.Wake.wait(hold, [&] { return filler.Stopping || !filler.Pending.empty(); });
        // Tested before the queue is read, so a stop wins over ranges still waiting.
        if (filler.Stopping) return;
        const PageFiller::Range range = filler.Pending.front();
        filler.Pending.erase(filler.Pending.begin());
        hold.unlock();
        MakeResident(range.At, range.Bytes);
        hold.lock();
    }
}

void StartPageFiller(PageFiller& filler) {
    filler.Stopping = false;
    filler.Pending.clear();
    filler.Thread = std::thread(Serve, std::ref(filler));
}

void FillPages(PageFiller& filler, void* at, size_t bytes) {
    {
        std::lock_guard<std::mutex> hold(filler.Lock);
        filler.Pending.push_back(PageFiller::Range{at, bytes});
    }
    filler.Wake.notify_one();
}

void StopPageFiller(PageFiller& filler) {
    // A filler never started, or already stopped, has no thread to join, so the destructor may
    // follow an explicit stop.
    if (!filler.Thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(filler.Lock);
        filler.Stopping = true;
        filler.Pending.clear();
    }
    filler.Wake.notify_one();
    filler.Thread.join();
}

PageFiller::~PageFiller() {
    StopPageFiller(*this);
}
