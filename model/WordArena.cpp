// The word arena over one reservation, committed a step (4 MiB) ahead of use.
#include "model/WordArena.h"

#include <algorithm>
#include <cassert>

namespace ostr {

// Commits up to `end` words, at most the reservation; false when refused.
static bool CommitUpTo(WordArena& arena, size_t end) {
    end = std::min(end, arena.Reserved);
    if (end <= arena.Committed) return true;
    const MemoryProvider& memory = *arena.Memory;
    uint32_t* const from = arena.Words + arena.Committed;
    const size_t bytes = (end - arena.Committed) * sizeof(uint32_t);
    if (!memory.Commit(memory.Context, from, bytes)) return false;
    if (memory.Prefault && arena.ResidentAhead) memory.Prefault(memory.Context, from, bytes);
    arena.Committed = end;
    return true;
}

bool StartWordArena(WordArena& arena, size_t words, const MemoryProvider& memory) {
    arena = WordArena{};
    arena.Memory = &memory;
    arena.Words = static_cast<uint32_t*>(memory.Reserve(memory.Context, words * sizeof(uint32_t)));
    arena.Reserved = words;
    return arena.Words != nullptr && CommitUpTo(arena, ArenaCommitStep);
}

void EndWordArena(WordArena& arena) {
    if (arena.Words)
        arena.Memory->Release(arena.Memory->Context, arena.Words,
                              arena.Reserved * sizeof(uint32_t));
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

} // namespace ostr
