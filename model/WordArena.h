// A growing run of 32-bit words on an address-space reservation. It never moves, so offsets
// into it stay valid and nothing is copied as it grows; memory is committed only as it fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/MemoryProvider.h"

namespace ostr {

struct WordArena {
    uint32_t* Words = nullptr;
    size_t Reserved = 0;  // words
    size_t Committed = 0; // words
    size_t Used = 0;      // words
    // Where the words come from; each step is asked to be made resident when committed,
    // unless the owner expects it to stay unused (as for NodePool).
    const MemoryProvider* Memory = nullptr;
    bool ResidentAhead = true;
    // Set when the system refused to commit the step ahead. What is left of the committed
    // step still holds far more than one byte's update asks for, so the run goes on to the end
    // of the byte and then ends with its out-of-memory status.
    bool CommitRefused = false;
};

// A whole step beyond what is in use stays committed (up to the reservation's end).
constexpr size_t ArenaCommitStep = size_t{1} << 20; // words

// Reserves room for `words` words from `memory` and commits the first step. False when the
// address space or the first step is not available.
bool StartWordArena(WordArena& arena, size_t words, const MemoryProvider& memory);
void EndWordArena(WordArena& arena);
// The offset of `count` new words at the end, at most a small part of a step; a refused
// commit of the step ahead sets CommitRefused. Never more than the reservation may be asked
// for.
size_t GrowWordArena(WordArena& arena, size_t count);

} // namespace ostr
