// The decoder's output, which is also its model's history: the header's whole length is
// reserved at the start and committed as it fills, so it never moves under the model, and a
// length that only corrupt data would claim costs memory only as far as the data decodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/MemoryProvider.h"

namespace ostr {

// Call order: StartDecodedOutput, AppendDecodedByte for each byte, EndDecodedOutput (also
// after a failed start).
struct DecodedOutput {
    uint8_t* Bytes = nullptr;
    size_t Length = 0; // bytes decoded
    size_t Reserved = 0;
    size_t Committed = 0;
    const MemoryProvider* Memory = nullptr;
};

// False when the address space is refused.
bool StartDecodedOutput(DecodedOutput& out, size_t capacity, const MemoryProvider& memory);
// Commits the next step; false when refused or when the reservation is full.
bool CommitDecodedStep(DecodedOutput& out);
inline bool AppendDecodedByte(DecodedOutput& out, uint8_t byte) {
    if (out.Length == out.Committed && !CommitDecodedStep(out)) return false;
    out.Bytes[out.Length++] = byte;
    return true;
}
void EndDecodedOutput(DecodedOutput& out);

} // namespace ostr
