// Fuzz target: decode arbitrary bytes. The decoder's own checks must bound time and memory;
// whatever it accepts must encode back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coder/FileLayout.h"
#include "driver/Codec.h"
#include "model/Numeric.h"

using namespace ostr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Decoding time grows with the output, and a few dozen bytes may rightly claim megabytes:
    // a run of one byte compresses about 180,000 to 1. The decoder bounds such claims by the
    // data's size; the fuzzer keeps each input quick (seconds, under the sanitizers) by leaving
    // the large claims out.
    if (size >= HeaderSize && GetUint32(data) > (1u << 14)) return 0;
    SetExtendedPrecisionMode();
    std::vector<uint8_t> out;
    std::string problem;
    if (DecodeBuffer(data, size, CodecReport{}, out, problem) != CodecStatus::Ok) return 0;
    // Accepted: the header's settings and the decoded bytes must reproduce the input exactly.
    const EncodeSettings settings{GetUint32(data + 4) & 0x7FFFFFFFu, GetUint32(data + 8)};
    std::vector<uint8_t> again;
    EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()), settings, CodecReport{}, again);
    if (again != std::vector<uint8_t>(data, data + size)) __builtin_trap();
    return 0;
}
