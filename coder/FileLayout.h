// The compressed file, all integers little-endian:
//
//   offset  size  field
//   0       4     length of the source in bytes
//   4       4     MaxOrder; bit 31 set: the full-byte alphabet (the source holds a byte >= 123)
//   8       4     DictionarySize in megabytes (not the node count derived from it)
//   12      ...   the range coder's bytes, in emission order
//   end-8   8     the coder's final Low, most significant byte first
//
// No magic number and no checksum: the decoder's end-of-data checks stand in for them.
// Only the byte layout here; what the values may be is the driver's to check.
#pragma once

#include <cstdint>

namespace ostr {

constexpr uint32_t HeaderSize = 12;
constexpr uint32_t FullAlphabetFlag = 0x80000000u;

struct CompressedHeader {
    uint32_t Length = 0;
    uint32_t MaxOrderWord = 0; // MaxOrder, with FullAlphabetFlag
    uint32_t DictionarySize = 0;
};

inline void PutUint32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t GetUint32(const uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline void WriteHeader(uint8_t* at, const CompressedHeader& header) {
    PutUint32(at, header.Length);
    PutUint32(at + 4, header.MaxOrderWord);
    PutUint32(at + 8, header.DictionarySize);
}
inline CompressedHeader ReadHeader(const uint8_t* at) {
    return CompressedHeader{GetUint32(at), GetUint32(at + 4), GetUint32(at + 8)};
}

} // namespace ostr
