// The range encoder: frequency triples in, bytes out into a window its owner provides and
// grows. It knows nothing of the model; the file layout around its bytes is in FileLayout.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostr {

// Where the encoder's bytes go: [Start, Next) written, [Next, End) room for more. When the
// room is used up the encoder asks Grow for more, which may move the window (and what it holds)
// but keeps Next - Start; a refusal (Grow false or null) marks the output Refused and every
// byte after it is dropped, so the owner ends the run with its out-of-memory status.
struct CodedOutput {
    uint8_t* Start = nullptr;
    uint8_t* Next = nullptr;
    uint8_t* End = nullptr;
    bool (*Grow)(void* context, CodedOutput& output) = nullptr;
    void* Context = nullptr;
    bool Refused = false;
};

inline void PutCodedByte(CodedOutput& output, uint8_t byte) {
    if (output.Next == output.End &&
        (output.Refused || !output.Grow || !output.Grow(output.Context, output))) {
        output.Refused = true;
        return;
    }
    *output.Next++ = byte;
}
inline void PutCodedBytes(CodedOutput& output, const uint8_t* at, size_t size) {
    for (size_t i = 0; i < size; ++i)
        PutCodedByte(output, at[i]);
}
inline size_t CodedSize(const CodedOutput& output) {
    return static_cast<size_t>(output.Next - output.Start);
}

// A vector (of any allocator) as the window, kept at exactly the bytes written: it grows one
// byte at a time, its capacity geometrically. A refused allocation throws std::bad_alloc.
template <typename Bytes> CodedOutput VectorOutput(Bytes& bytes) {
    CodedOutput output;
    output.Context = &bytes;
    output.Grow = [](void* context, CodedOutput& window) {
        Bytes& grown = *static_cast<Bytes*>(context);
        grown.push_back(0);
        window.Start = grown.data();
        window.Next = grown.data() + grown.size() - 1;
        window.End = window.Next + 1;
        return true;
    };
    output.Start = bytes.data();
    output.Next = output.End = bytes.data() + bytes.size();
    return output;
}

// Call order: StartEncoder, EncodeSymbol once per byte, FlushEncoder.
struct RangeEncoder {
    uint64_t Low = 0;   // low 32 bits line up with Range; high 32 bits: the next four bytes
    uint32_t Range = 0; // width of the current interval above Low
    CodedOutput Out;
};

void StartEncoder(RangeEncoder& encoder, const CodedOutput& out);
// The bytes appended to `out`, which outlives the encoder.
inline void StartEncoder(RangeEncoder& encoder, std::vector<uint8_t>& out) {
    StartEncoder(encoder, VectorOutput(out));
}
// cumLow + freq <= total, freq >= 1, total below 2^23.
void EncodeSymbol(RangeEncoder& encoder, uint32_t cumLow, uint32_t freq, uint32_t total);
// Writes all eight bytes of Low, most significant first.
void FlushEncoder(RangeEncoder& encoder);

} // namespace ostr
