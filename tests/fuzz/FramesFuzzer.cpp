// Fuzz target: the framed container. The first byte picks what the rest is:
//   0 mod 3: a framed file, decoded as it stands;
//   1 mod 3: a framed file whose header and record checks are first made good again, as a
//            forger would, so that the bounds and the order of the records are what is tried;
//   2 mod 3: a source, framed in small blocks on one and on three threads (the same bytes),
//            then decoded back to itself.
// A file the decoder accepts must list the same, and the decoder must say the same, accepted or
// not, on one thread and on two.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coder/FrameLayout.h"
#include "driver/CodecFrames.h"
#include "model/Numeric.h"

using namespace ostr;

namespace {

using Bytes = std::vector<uint8_t>;

struct Reader {
    const Bytes* Data;
    size_t At = 0;
};

bool Read(void* context, uint8_t* at, size_t size, size_t& got) {
    Reader& reader = *static_cast<Reader*>(context);
    got = std::min(size, reader.Data->size() - reader.At);
    std::copy_n(reader.Data->begin() + reader.At, got, at);
    reader.At += got;
    return true;
}

bool Write(void* context, const uint8_t* at, size_t size) {
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), at, at + size);
    return true;
}

// Walks the records as the decoder would, with `reseal` rewriting every check to match, and
// gives the block lengths they claim in all.
uint64_t ClaimedSource(Bytes& framed, bool reseal) {
    if (framed.size() < FramedHeaderSize) return 0;
    if (reseal) PutUint32(framed.data() + 20, HeaderCheck(framed.data()));
    const uint32_t check = HeaderCheck(framed.data());
    uint64_t claimed = 0;
    for (size_t at = FramedHeaderSize; at + FrameRecordSize <= framed.size();) {
        uint8_t* const record = framed.data() + at;
        if (reseal) PutUint32(record + 24, RecordCheck(record, check));
        if (record[4] == 0) break;
        claimed += GetUint32(record + 8);
        at += FrameRecordSize + GetUint32(record + 12);
    }
    return claimed;
}

FramedResult Decode(const Bytes& framed, uint32_t threads, Bytes& out) {
    Reader reader{&framed};
    const ByteSink sink{&out, Write};
    FramedSettings settings;
    settings.Threads = threads;
    return DecodeFrames(ByteSource{&reader, Read}, &sink, settings, CodecReport{});
}

void Contain(Bytes framed) {
    // Decoding time grows with the source, which a few bytes of payload may rightly claim by
    // the megabyte; the fuzzer keeps each input quick by leaving large claims out.
    if (ClaimedSource(framed, false) > (1u << 16)) return;
    Bytes one, two;
    const FramedResult first = Decode(framed, 1, one);
    const FramedResult second = Decode(framed, 2, two);
    if (first.Status != second.Status || first.Problem != second.Problem || one != two)
        __builtin_trap();
    Reader reader{&framed};
    FrameListing listing;
    const FramedResult listed = ListFrames(ByteSource{&reader, Read}, listing);
    if (first.Status != FramedStatus::Ok) {
        if (first.Problem.empty()) __builtin_trap();
        return;
    }
    if (listed.Status != FramedStatus::Ok || listed.SourceBytes != one.size() ||
        listing.End.Checksum != BytesChecksum(one.data(), one.size()))
        __builtin_trap();
}

void RoundTrip(const uint8_t* data, size_t size, uint8_t choice) {
    const Bytes source(data, data + size);
    FramedSettings settings;
    settings.MaxOrder = choice % 7;
    settings.DictionarySize = choice >= 128 ? 0 : 1;
    settings.BlockSize = 256 + (choice >> 3) * 128; // a model a frame: 16 frames at most
    Bytes framed[2];
    for (int i = 0; i < 2; ++i) {
        settings.Threads = i == 0 ? 1 : 3;
        Reader reader{&source};
        if (EncodeFrames(ByteSource{&reader, Read}, ByteSink{&framed[i], Write}, settings,
                         CodecReport{})
                .Status != FramedStatus::Ok)
            __builtin_trap();
    }
    if (framed[0] != framed[1]) __builtin_trap();
    Bytes back;
    if (Decode(framed[0], 2, back).Status != FramedStatus::Ok || back != source) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SetExtendedPrecisionMode();
    switch (data[0] % 3) {
    case 0:
        Contain(Bytes(data + 1, data + size));
        break;
    case 1: {
        Bytes framed(data + 1, data + size);
        ClaimedSource(framed, true);
        Contain(framed);
        break;
    }
    case 2:
        if (size >= 2) RoundTrip(data + 2, size - 2, data[1]);
        break;
    }
    return 0;
}
