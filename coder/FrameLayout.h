// The framed file: a file header, then one record per frame, each followed by its block's
// bytes, coded or stored, then an end record. Only the byte layout and each record's own checks
// here; how the records must follow one another, and what their values may be, is the frame
// codec's to check. All integers little-endian.
//
// File header, 24 bytes:
//   offset  size  field
//   0       8     89 4F 53 46 0D 0A 1A 0A (FramedMagic)
//   8       1     format version: 1
//   9       3     0
//   12      2     MaxOrder (0 to 256)
//   14      2     DictionarySize in megabytes (0 to 4095)
//   16      4     block size in bytes (1 to 4095 MiB; ostr writes whole MiB)
//   20      4     check: the low 32 bits of XXH64 of bytes 0-19, seed 0
//
// Frame record, 28 bytes, then the payload:
//   0       4     frame number, from 0
//   4       1     kind: 1 coded over 123 symbols, 2 coded over 256, 3 stored
//   5       3     0
//   8       4     block length: the source bytes the frame holds
//   12      4     payload length: the bytes after the record
//   16      8     XXH64 of the block's bytes, seed 0
//   24      4     check: the low 32 bits of XXH64 of bytes 0-23, seeded with the header's check
//
// A coded payload is a classic stream without its 12-byte header, which the frame gives: the
// length is the block length, the order and memory are the file header's, and the alphabet is
// the kind's. A stored payload is the block itself.
//
// End record, 28 bytes, and nothing after it:
//   0       4     the number of frames
//   4       1     kind: 0
//   5       3     0
//   8       8     the source's length
//   16      8     XXH64 of the whole source, seed 0
//   24      4     check, as for a frame record
//
// Read as a classic header, bytes 4-7 of the magic give an order of 169,478,669, above any a
// classic file may hold, so no classic file starts like a framed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The checksum state's layout too, so that a running checksum lives in place, not on the heap.
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>

#include "coder/FileLayout.h"

namespace ostr {

constexpr uint8_t FramedMagic[8] = {0x89, 'O', 'S', 'F', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t FramedVersion = 1;
constexpr uint32_t FramedHeaderSize = 24;
constexpr uint32_t FrameRecordSize = 28;

enum class FrameKind : uint8_t { End = 0, Coded123 = 1, Coded256 = 2, Stored = 3 };

struct FramedHeader {
    uint32_t MaxOrder = 0;
    uint32_t DictionarySize = 0;
    uint32_t BlockSize = 0; // bytes
};

// A frame record, or the end record, where TotalLength and Checksum speak of the whole source
// and Number is the count of frames.
struct FrameRecord {
    uint32_t Number = 0;
    FrameKind Kind = FrameKind::End;
    uint32_t BlockLength = 0;   // frames only
    uint32_t PayloadLength = 0; // frames only
    uint64_t TotalLength = 0;   // the end record only
    uint64_t Checksum = 0;
};

inline uint64_t BytesChecksum(const uint8_t* at, size_t size) {
    return XXH64(at, size, 0);
}

inline void PutUint16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline uint32_t GetUint16(const uint8_t* at) {
    return at[0] | at[1] << 8;
}
inline void PutUint64(uint8_t* at, uint64_t value) {
    PutUint32(at, static_cast<uint32_t>(value));
    PutUint32(at + 4, static_cast<uint32_t>(value >> 32));
}
inline uint64_t GetUint64(const uint8_t* at) {
    return GetUint32(at) | static_cast<uint64_t>(GetUint32(at + 4)) << 32;
}

inline bool HasFramedMagic(const uint8_t* at, size_t size) {
    return size >= sizeof FramedMagic && std::memcmp(at, FramedMagic, sizeof FramedMagic) == 0;
}

// The check of a written header, which also seeds every record's check, so that a record
// taken from a file of other settings is refused where it stands.
inline uint32_t HeaderCheck(const uint8_t* header) {
    return static_cast<uint32_t>(XXH64(header, 20, 0));
}

inline void WriteFramedHeader(uint8_t* at, const FramedHeader& header) {
    std::memcpy(at, FramedMagic, sizeof FramedMagic);
    at[8] = FramedVersion;
    at[9] = at[10] = at[11] = 0;
    PutUint16(at + 12, header.MaxOrder);
    PutUint16(at + 14, header.DictionarySize);
    PutUint32(at + 16, header.BlockSize);
    PutUint32(at + 20, HeaderCheck(at));
}

// False, with `problem` set, when the bytes are no header of this version; the values are
// taken as they stand, to be bounded by the caller.
inline bool ReadFramedHeader(const uint8_t* at, FramedHeader& header, const char*& problem) {
    if (!HasFramedMagic(at, FramedHeaderSize)) {
        problem = "not a framed file";
        return false;
    }
    if (GetUint32(at + 20) != HeaderCheck(at)) {
        problem = "file header check does not match";
        return false;
    }
    if (at[8] != FramedVersion || (at[9] | at[10] | at[11]) != 0) {
        problem = "unknown framed format version";
        return false;
    }
    header = FramedHeader{GetUint16(at + 12), GetUint16(at + 14), GetUint32(at + 16)};
    return true;
}

inline uint32_t RecordCheck(const uint8_t* record, uint32_t headerCheck) {
    return static_cast<uint32_t>(XXH64(record, 24, headerCheck));
}

inline void WriteFrameRecord(uint8_t* at, const FrameRecord& record, uint32_t headerCheck) {
    PutUint32(at, record.Number);
    at[4] = static_cast<uint8_t>(record.Kind);
    at[5] = at[6] = at[7] = 0;
    if (record.Kind == FrameKind::End) {
        PutUint64(at + 8, record.TotalLength);
    } else {
        PutUint32(at + 8, record.BlockLength);
        PutUint32(at + 12, record.PayloadLength);
    }
    PutUint64(at + 16, record.Checksum);
    PutUint32(at + 24, RecordCheck(at, headerCheck));
}

// False, with `problem` set, when the record is damaged or of no known kind.
inline bool ReadFrameRecord(const uint8_t* at, uint32_t headerCheck, FrameRecord& record,
                            const char*& problem) {
    if (GetUint32(at + 24) != RecordCheck(at, headerCheck)) {
        problem = "record check does not match";
        return false;
    }
    if (at[4] > static_cast<uint8_t>(FrameKind::Stored) || (at[5] | at[6] | at[7]) != 0) {
        problem = "unknown record kind";
        return false;
    }
    record = FrameRecord{};
    record.Number = GetUint32(at);
    record.Kind = static_cast<FrameKind>(at[4]);
    if (record.Kind == FrameKind::End) {
        record.TotalLength = GetUint64(at + 8);
    } else {
        record.BlockLength = GetUint32(at + 8);
        record.PayloadLength = GetUint32(at + 12);
    }
    record.Checksum = GetUint64(at + 16);
    return true;
}

} // namespace ostr
