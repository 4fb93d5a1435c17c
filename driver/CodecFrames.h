// The framed format (coder/FrameLayout.h): a source of any length cut into blocks, each coded
// as an independent classic stream on one of several threads and written in order, and read
// back the same way, every block and the whole checked against their checksums. Byte streams
// come and go through the caller's reader and writer; files, messages and exit statuses are
// the programs' own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coder/FrameLayout.h"
#include "driver/Codec.h"
#include "model/MemoryProvider.h"

namespace ostr {

constexpr uint32_t BlockSizeLimit = 4095; // the largest /b, in MiB
constexpr uint32_t MaxBlockBytes = BlockSizeLimit << 20;
constexpr uint32_t ThreadLimit = 256; // the largest /j

// Where the framed codec reads: up to `size` bytes into `at`, fewer only where the source
// ends, `got` saying how many; false on a failure of the source.
struct ByteSource {
    void* Context = nullptr;
    bool (*Read)(void* context, uint8_t* at, size_t size, size_t& got) = nullptr;
};
// Where it writes; false on a failure of the destination.
struct ByteSink {
    void* Context = nullptr;
    bool (*Write)(void* context, const uint8_t* at, size_t size) = nullptr;
};

struct FramedSettings {
    uint32_t MaxOrder = 256;
    uint32_t DictionarySize = 512; // megabytes of trie per thread
    uint32_t BlockSize = 8u << 20; // bytes, 1 to MaxBlockBytes; the decoder takes the file's
    uint32_t Threads = 1;
    // One provider per thread, Threads of them; null: the system's for all.
    const MemoryProvider* Memory = nullptr;
};

enum class FramedStatus { Ok, OutOfMemory, BadData, ReadFailed, WriteFailed, TooLarge };

// What a run did. `Problem` says, for BadData, which frame or record is at fault, at what
// offset of the framed file, and what is wrong.
struct FramedResult {
    FramedStatus Status = FramedStatus::Ok;
    std::string Problem;
    uint64_t SourceBytes = 0; // taken in by the encoder, written out by the decoder
    uint64_t FramedBytes = 0; // written by the encoder, read by the decoder
    uint64_t Frames = 0;
    uint64_t StoredFrames = 0;
};

// The memory one thread needs: a model with a trie budget of `dictionarySize` MiB, which takes
// up to a third more once it fills, and tables besides; and a block in and a block out
// (`blockSize` bytes each).
uint64_t FrameThreadMemory(uint32_t dictionarySize, uint32_t blockSize);
// The block size as the console shows it: "8M", or bytes where it is no whole MiB.
std::string BlockSizeText(uint32_t blockSize);
// The threads to use by default: `cores`, fewer where their memory and one more frame's
// buffers would pass half of `physicalMemory`, and at least one.
uint32_t DefaultFrameThreads(uint32_t cores, uint64_t physicalMemory, uint32_t dictionarySize,
                             uint32_t blockSize);

// Writes the framed file for everything `source` holds. At most Threads + 1 blocks are held at
// once, whatever the source's length. The bytes written depend only on the source and on the
// order, memory and block settings, never on the threads or their timing. The console's
// lines are the settings and the progress of bytes in and out.
FramedResult EncodeFrames(const ByteSource& source, const ByteSink& sink,
                          const FramedSettings& settings, const CodecReport& report);

// Reads a framed file from its first byte and writes the source to `sink` (null: only checks,
// as for /t) a frame at a time, each only once its checksum has passed; every record is
// bounded before anything is allocated for it. Takes Threads and Memory from `settings`, the
// rest from the file. On BadData the frames before the one at fault have been written.
FramedResult DecodeFrames(const ByteSource& source, const ByteSink* sink,
                          const FramedSettings& settings, const CodecReport& report);

// What /l shows: the header and each frame's record, read and checked as the decoder does,
// but with the payloads passed over undecoded.
struct FrameEntry {
    uint64_t Offset = 0; // of the record, in the framed file
    FrameRecord Record;
};
struct FrameListing {
    FramedHeader Header;
    std::vector<FrameEntry> Frames;
    FrameRecord End;
};
FramedResult ListFrames(const ByteSource& source, FrameListing& listing);

} // namespace ostr
