// The word arena over a reservation from NodeMemory, committed a step (4 MiB) ahead of use.
#include "model/WordArena.h"

#include <algorithm>
#include <cassert>

#include "model/NodeMemory.h"

// Commits up to `end` words, at most the reservation; false when refused.
static bool CommitUpTo(WordArena& arena, size_t end) {
    end = std::min(end, arena.Reserved);
    if (end <= arena.Committed) return true;
    if (!CommitMemory(arena.Words + arena.Committed, (end - arena.Committed) * sizeof(uint32_t)))
        return false;
    if (arena.Filler)
        FillPages(*arena.Filler, arena.Words + arena.Committed,
                  (end - arena.Committed) * sizeof(uint32_t));
    arena.Committed = end;
    return true;
}

bool StartWordArena(WordArena& arena, size_t words, PageFiller* filler) {
    arena = WordArena{};
    arena.Filler = filler;
    arena.Words = static_cast<uint32_t*>(ReserveAddressSpace(words * sizeof(uint32_t)));
    arena.Reserved = words;
    return arena.Words != nullptr && CommitUpTo(arena, ArenaCommitStep);
}

void EndWordArena(WordArena& arena) {
    ReleaseAddressSpace(arena.Words, arena.Reserved * sizeof(uint32_t));
    arena = WordArena{};
}

size_t GrowWordArena(WordArena& arena, size_t count) {
    const size_t at = arena.Used;
    // The step ahead covers this: a refusal ends the run within the byte, whose growth is a
    // small part of a step.
    assert(count < ArenaCommitStep / 64 && at + count <= arena.Committed);
    arena.Used = at + count;
    if (arena.Committed - arena.Used < ArenaCommitStep &&
        !CommitUpTo(arena, arena.Committed + ArenaCommitStep))
        arena.CommitRefused = true;
    return at;
}
