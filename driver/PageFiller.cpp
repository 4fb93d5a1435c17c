// The filler's thread: one range at a time, taken from the queue under the lock and made
// resident outside it, so the coding loop never waits on it for longer than a push.
#include "driver/PageFiller.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <system_error>

#include "model/LargePages.h"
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

static void* Reserve(void* context, size_t bytes) {
    PageFiller& filler = *static_cast<PageFiller*>(context);
    void* const at = ReserveAddressSpace(bytes);
    if (at != nullptr) {
        try {
            filler.Reservations.push_back(
                PageFiller::Reservation{static_cast<char*>(at), RoundUpToLargePage(bytes), 0});
        } catch (const std::bad_alloc&) {
            // Untracked, its commits are made as asked.
        }
    }
    return at;
}

// Commits [at, at + bytes) and, where it continues what its reservation has committed so far,
// up to CommitChunk beyond (see CommitChunk).
static bool Commit(void* context, void* at, size_t bytes) {
    PageFiller& filler = *static_cast<PageFiller*>(context);
    char* const from = static_cast<char*>(at);
    for (PageFiller::Reservation& reservation : filler.Reservations) {
        if (from < reservation.At || from >= reservation.At + reservation.Bytes) continue;
        const size_t offset = static_cast<size_t>(from - reservation.At);
        if (offset > reservation.Committed) break; // not a continuation: as asked
        const size_t end = offset + bytes;
        if (end <= reservation.Committed) return true;
        char* const start = reservation.At + reservation.Committed;
        const size_t ahead = std::min(RoundUpToLargePage(end + CommitChunk), reservation.Bytes);
        if (CommitMemory(start, ahead - reservation.Committed)) {
            reservation.Committed = ahead;
            return true;
        }
        if (!CommitMemory(start, end - reservation.Committed)) return false;
        reservation.Committed = std::min(RoundUpToLargePage(end), reservation.Bytes);
        return true;
    }
    return CommitMemory(at, bytes);
}

static void Release(void* context, void* at, size_t bytes) {
    PageFiller& filler = *static_cast<PageFiller*>(context);
    {
        std::unique_lock<std::mutex> hold(filler.Lock);
        filler.Pending.clear();
        filler.Idle.wait(hold, [&] { return !filler.InHand; });
    }
    for (size_t i = 0; i < filler.Reservations.size(); ++i)
        if (filler.Reservations[i].At == at) {
            filler.Reservations.erase(filler.Reservations.begin() + static_cast<std::ptrdiff_t>(i));
            break;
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
