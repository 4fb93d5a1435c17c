// Fuzz target: encode arbitrary bytes twice (the same output), then decode (the same input).
// The first byte picks the model order and budget, so the small settings are covered too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/Codec.h"
#include "model/Numeric.h"

using namespace ostr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SetExtendedPrecisionMode();
    const EncodeSettings settings{static_cast<uint32_t>(data[0] % 12), data[0] >= 128 ? 0u : 1u};
    const std::vector<uint8_t> input(data + 1, data + size);
    std::vector<uint8_t> packed, again, out;
    if (EncodeBuffer(input.data(), static_cast<uint32_t>(input.size()), settings, CodecReport{},
                     packed) != CodecStatus::Ok)
        __builtin_trap();
    EncodeBuffer(input.data(), static_cast<uint32_t>(input.size()), settings, CodecReport{}, again);
    if (again != packed) __builtin_trap();
    std::string problem;
    if (DecodeBuffer(packed.data(), packed.size(), CodecReport{}, out, problem) != CodecStatus::Ok)
        __builtin_trap();
    if (out != input) __builtin_trap();
    return 0;
}
