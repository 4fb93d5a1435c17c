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

size_t GrowWordArena(WordArena& arena, size_t count) {
    const size_t at = arena.Used;
    if (at + count > arena.Committed) {
        const size_t end =
            std::min(arena.Reserved, std::max(at + count, arena.Committed + CommitStep));
        if (at + count > end || !CommitMemory(arena.Words + arena.Committed,
                                              (end - arena.Committed) * sizeof(uint32_t))) {
            std::printf("Not enough memory for the context tree.\n");
            std::exit(1);
        }
        arena.Committed = end;
    }
    arena.Used = at + count;
    return at;
}
