// The word arena over a reservation from NodeMemory, committed a few megabytes at a time.
#include "model/WordArena.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "model/NodeMemory.h"

constexpr size_t CommitStep = size_t{1} << 20; // words

bool StartWordArena(WordArena& arena, size_t words) {
    arena = WordArena{};
    arena.Words = static_cast<uint32_t*>(ReserveAddressSpace(words * sizeof(uint32_t)));
    arena.Reserved = words;
    return arena.Words != nullptr;
}

void EndWordArena(WordArena& arena) {
    ReleaseAddressSpace(arena.Words, arena.Reserved * sizeof(uint32_t));
    arena = WordArena{};
}

// Commits up to `end` words, at most the reservation; false when refused.
static bool CommitUpTo(WordArena& arena, size_t end) {
    if (end > arena.Reserved ||
        !CommitMemory(arena.Words + arena.Committed, (end - arena.Committed) * sizeof(uint32_t)))
        return false;
    arena.Committed = end;
    return true;
}

size_t GrowWordArena(WordArena& arena, size_t count) {
    const size_t at = arena.Used;
    if (at + count > arena.Committed) {
        const size_t end =
            std::min(arena.Reserved, std::max(at + count, arena.Committed + CommitStep));
        if (at + count > end || !CommitUpTo(arena, end)) {
            std::printf("Not enough memory for the context tree.\n");
            std::exit(1);
        }
    }
    arena.Used = at + count;
    // A whole step stays committed beyond what is in use, made resident beside the loop; a
    // refusal here is no failure, since the memory is asked for again when it is needed.
    const size_t from = arena.Committed;
    if (arena.Filler && from - arena.Used < CommitStep && from < arena.Reserved &&
        CommitUpTo(arena, std::min(arena.Reserved, from + CommitStep)))
        FillPages(*arena.Filler, arena.Words + from, (arena.Committed - from) * sizeof(uint32_t));
    return at;
}
