// A growing run of 32-bit words on an address-space reservation. It never moves, so offsets
// into it stay valid and nothing is copied as it grows; memory is committed only as it fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/PageFiller.h"

struct WordArena {
    uint32_t* Words = nullptr;
    size_t Reserved = 0;  // words
    size_t Committed = 0; // words
    size_t Used = 0;      // words
    // Where set, a step beyond what is in use is kept committed, handed to the filler.
    PageFiller* Filler = nullptr;
};

// Reserves room for `words` words; commits nothing yet. False when the address space is not
// available.
bool StartWordArena(WordArena& arena, size_t words);
void EndWordArena(WordArena& arena);
// The offset of `count` new words at the end. On a refused commit or an exhausted reservation
// it reports and ends the process, as the node pool does.
size_t GrowWordArena(WordArena& arena, size_t count);
