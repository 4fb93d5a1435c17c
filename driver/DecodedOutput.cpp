// The decoded output, committed a step at a time inside its reservation.
#include "driver/DecodedOutput.h"

#include <algorithm>

namespace ostr {

// Reserves address space once and backs it with memory in 4 MiB steps, so Bytes stays put while
// the output grows, with Length <= Committed <= Reserved throughout.
constexpr size_t DecodedCommitStep = size_t{4} << 20;

bool StartDecodedOutput(DecodedOutput& out, size_t capacity, const MemoryProvider& memory) {
    out = DecodedOutput{};
    out.Memory = &memory;
    if (capacity == 0) return true;
    out.Bytes = static_cast<uint8_t*>(memory.Reserve(memory.Context, capacity));
    if (out.Bytes == nullptr) return false;
    out.Reserved = capacity;
    return true;
}

bool CommitDecodedStep(DecodedOutput& out) {
    // The last step is cut to the reservation: 10 MiB commits as 4, 4 and 2, after which end
    // equals Committed and the call fails.
    const size_t end = std::min(out.Reserved, out.Committed + DecodedCommitStep);
    if (end == out.Committed ||
        !out.Memory->Commit(out.Memory->Context, out.Bytes + out.Committed, end - out.Committed))
        return false;
    out.Committed = end;
    return true;
}

void EndDecodedOutput(DecodedOutput& out) {
    if (out.Bytes) out.Memory->Release(out.Memory->Context, out.Bytes, out.Reserved);
    out = DecodedOutput{};
}

} // namespace ostr
