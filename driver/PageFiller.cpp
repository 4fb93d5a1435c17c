// The filler's thread: one range at a time, taken from the queue under the lock and made
// resident outside it, so the coding loop never waits on it for longer than a push.
#include "driver/PageFiller.h"

#include <system_error>

#include "model/NodeMemory.h"

namespace ostr {

static void Serve(PageFiller& filler) {
    std::unique_lock<std::mutex> hold(filler.Lock);
    for (;;) {
        filler.Wake.wait(hold, [&] { return filler.Stopping || !filler.Pending.empty(); });
        if (filler.Stopping) return;
        const PageFiller::Range range = filler.Pending.front();
        filler.Pending.erase(filler.Pending.begin());
        filler.InHand = true;
        hold.unlock();
        MakeResident(range.At, range.Bytes);
        hold.lock();
        filler.InHand = false;
        filler.Idle.notify_all();
    }
}

bool StartPageFiller(PageFiller& filler) {
    filler.Stopping = false;
    filler.Pending.clear();
    try {
        filler.Thread = std::thread(Serve, std::ref(filler));
    } catch (const std::system_error&) {
        return false; // the pages then become resident at their first touch, as without it
    }
    return true;
}

static void Prefault(void* context, void* at, size_t bytes) {
    PageFiller& filler = *static_cast<PageFiller*>(context);
    {
        std::lock_guard<std::mutex> hold(filler.Lock);
        if (!filler.Thread.joinable()) return;
        filler.Pending.push_back(PageFiller::Range{at, bytes});
    }
    filler.Wake.notify_one();
}

static void* Reserve(void*, size_t bytes) {
    return ReserveAddressSpace(bytes);
}

static bool Commit(void*, void* at, size_t bytes) {
    return CommitMemory(at, bytes);
}

static void Release(void* context, void* at, size_t bytes) {
    PageFiller& filler = *static_cast<PageFiller*>(context);
    {
        std::unique_lock<std::mutex> hold(filler.Lock);
        filler.Pending.clear();
        filler.Idle.wait(hold, [&] { return !filler.InHand; });
    }
    ReleaseAddressSpace(at, bytes);
}

MemoryProvider PageFillerMemory(PageFiller& filler) {
    return MemoryProvider{&filler, Reserve, Commit, Release, Prefault};
}

void StopPageFiller(PageFiller& filler) {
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

} // namespace ostr
