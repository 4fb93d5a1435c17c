// Whole-buffer compression and decompression: the per-symbol loops and their console reports.
// Files, options and exit statuses are the programs' own (ostr.cpp, unostr.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The longest source the header's 32-bit length can describe.
constexpr uint64_t MaxSourceLength = 0xFFFFFFFFu;

struct CodecReport {
    FILE* Console = nullptr; // settings and progress lines go here; nullptr: silent
    // One line per coded symbol: position, symbol, the coder's triple and the active orders.
    // For finding where two runs first part ways (tools/trace); nullptr: none.
    FILE* Trace = nullptr;
};

enum class CodecStatus { Ok, OutOfMemory, BadData };

struct EncodeSettings {
    uint32_t MaxOrder = 256;
    uint32_t DictionarySize = 512;
};

// Compresses `length` bytes (at most MaxSourceLength) into `out`, header and flush included.
CodecStatus EncodeBuffer(const uint8_t* input, uint32_t length, const EncodeSettings& settings,
                         const CodecReport& report, std::vector<uint8_t>& out);

// Decompresses a whole compressed file into `out`. On BadData, `problem` says what is wrong
// in a few words and `out` holds nothing meaningful.
CodecStatus DecodeBuffer(const uint8_t* data, size_t size, const CodecReport& report,
                         std::vector<uint8_t>& out, std::string& problem);

// The largest source length that `size` bytes of compressed file can hold: each coded byte
// narrows the range by at least the share of the largest frequency the quantiser can give.
uint64_t MaxDecodableLength(size_t size, uint32_t alphabetSize);
