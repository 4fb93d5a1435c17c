// The framed format through its codec, in memory: round trips at several block sizes and
// thread counts with coded and stored frames mixed, the same bytes whatever the threads, and
// every kind of damage refused at the frame it touches, with the frames before it written and
// none after. Corpus cases skip when the corpus is absent.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "coder/FrameLayout.h"
#include "driver/CodecFrames.h"
#include "model/Numeric.h"

using namespace ostr;

namespace {

using Bytes = std::vector<uint8_t>;

// A source over bytes in memory that can be told to fail once `failAt` bytes are read.
struct MemorySource {
    // The buffer is borrowed, so the vector must outlive the source. Callers pass the address of a
    // local or parameter that stays alive through the codec call.
    const Bytes* Data = nullptr;
    size_t At = 0;
    // Compared with At when a read begins, so a read that starts below this point is served in
    // full even if it runs past it. SIZE_MAX means the source does not fail.
    size_t FailAt = SIZE_MAX;
};

// Reaching the end of the data is no failure: the call returns true with `got` short, or zero when
// nothing is left. False is kept for the simulated read error, and `got` is then left unset. The
// subtraction cannot wrap, because At advances by no more than what remained.
bool ReadMemory(void* context, uint8_t* at, size_t size, size_t& got) {
    MemorySource& source = *static_cast<MemorySource*>(context);
    if (source.At >= source.FailAt) return false;
    got = std::min(size, source.Data->size() - source.At);
    std::copy_n(source.Data->begin() + source.At, got, at);
    source.At += got;
    return true;
}

// A sink into memory that can be told to fail once it holds `failAt` bytes.
struct MemorySink {
    Bytes Data;
    size_t FailAt = SIZE_MAX;
};

// A write is taken whole or refused whole. One that fills the sink to exactly FailAt bytes
// succeeds, while one that would go a byte further appends nothing, so Data holds complete writes
// whatever happens.
bool WriteMemory(void* context, const uint8_t* at, size_t size) {
    MemorySink& sink = *static_cast<MemorySink*>(context);
    if (sink.Data.size() + size > sink.FailAt) return false;
    sink.Data.insert(sink.Data.end(), at, at + size);
    return true;
}

// Order 6 and a dictionary of 8 MiB apply unless a test passes its own. The block size is in
// bytes, and the thread count is the setting that must not change the framed bytes.
FramedSettings Settings(uint32_t blockSize, uint32_t threads, uint32_t order = 6,
                        uint32_t memory = 8) {
    FramedSettings settings;
    settings.MaxOrder = order;
    settings.DictionarySize = memory;
    settings.BlockSize = blockSize;
    settings.Threads = threads;
    return settings;
}

// The precision mode is set on the calling thread before the codec runs, here and in Decode alike.
// `framed` is replaced even when encoding fails and then holds what reached the sink, so callers
// check the returned status before trusting it.
FramedResult Encode(const Bytes& input, const FramedSettings& settings, Bytes& framed) {
    SetExtendedPrecisionMode();
    MemorySource source{&input};
    MemorySink sink;
    const FramedResult result = EncodeFrames(ByteSource{&source, ReadMemory},
                                             ByteSink{&sink, WriteMemory}, settings, CodecReport{});
    framed = std::move(sink.Data);
    return result;
}

// Nothing but the thread count is set here, so the model order, dictionary size and block size
// used for decoding have to come from the framed header. `out` receives the bytes written before a
// refusal too, which the damage test relies on to count the frames that came out.
FramedResult Decode(const Bytes& framed, uint32_t threads, Bytes& out) {
    SetExtendedPrecisionMode();
    MemorySource source{&framed};
    MemorySink sink;
    // DecodeFrames takes its sink by pointer, unlike EncodeFrames, so the sink needs a name and
    // must live until the call returns.
    const ByteSink into{&sink, WriteMemory};
    FramedSettings settings;
    settings.Threads = threads;
    const FramedResult result =
        DecodeFrames(ByteSource{&source, ReadMemory}, &into, settings, CodecReport{});
    out = std::move(sink.Data);
    return result;
}

// Words drawn by a first-order chain over a small vocabulary with a fixed seed: text that
// compresses, but does not repeat.
Bytes Words(size_t size, uint32_t seed) {
    static const char* const vocabulary[] = {"the ",   "sea ",    "shell ", "she ",   "sells ",
                                             "by ",    "shore ",  "and ",   "a ",     "light ",
                                             "house ", "keeper ", "of ",    "night ", "watch ",
                                             "over ",  "rocks ",  "wave ",  "\n"};
    std::mt19937 random(seed);
    Bytes text;
    size_t word = 0;
    while (text.size() < size) {
        // Each word has five possible successors out of the 19. After "she ", index 3, the sum is
        // 21 to 25, which modulo 19 gives indexes 2 to 6: "shell ", "she ", "sells ", "by " or
        // "shore ". The skewed choice is what leaves the model something to learn.
        word = (word * 7 + random() % 5) % std::size(vocabulary);
        text.insert(text.end(), vocabulary[word], vocabulary[word] + std::strlen(vocabulary[word]));
    }
    // The loop appends whole words and may overshoot, so the text is cut to the exact size,
    // possibly in mid-word. Tests that place block boundaries depend on the exact length.
    text.resize(size);
    return text;
}

// Takes the low eight bits of each raw mt19937 draw. The standard fixes that engine's sequence, so
// a seed gives the same bytes on each platform, which is not promised for the library's
// distributions.
Bytes Random(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    return data;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The ASSERT macros return from this helper alone, so a failed case ends here while the calling
// test goes on to its next one. `settings.Threads` gives the reference encoding, and each count in
// `moreThreads` must reproduce it byte for byte.
void ExpectRoundTrip(const Bytes& input, const FramedSettings& settings, const std::string& name,
                     const std::vector<uint32_t>& moreThreads = {}) {
    Bytes framed;
    const FramedResult encoded = Encode(input, settings, framed);
    ASSERT_EQ(encoded.Status, FramedStatus::Ok) << name;
    EXPECT_EQ(encoded.SourceBytes, input.size()) << name;
    EXPECT_EQ(encoded.FramedBytes, framed.size()) << name;
    // The block count rounded up: 150000 bytes in blocks of 16384 give 166383 / 16384 = 10 frames,
    // the last one short. Empty input gives 4095 / 4096 = 0, so such a file has no data frames and
    // just the header and end record.
    EXPECT_EQ(encoded.Frames, (input.size() + settings.BlockSize - 1) / settings.BlockSize) << name;
    for (uint32_t threads : moreThreads) {
        FramedSettings other = settings;
        other.Threads = threads;
        Bytes again;
        ASSERT_EQ(Encode(input, other, again).Status, FramedStatus::Ok) << name;
        EXPECT_TRUE(again == framed) << name << ": other bytes with " << threads << " threads";
    }
    // One thread and several must both restore the input, whichever count encoded it.
    for (uint32_t threads : {1u, 3u}) {
        Bytes out;
        const FramedResult decoded = Decode(framed, threads, out);
        ASSERT_EQ(decoded.Status, FramedStatus::Ok) << name << ": " << decoded.Problem;
        EXPECT_TRUE(out == input) << name << ": decoded bytes differ with " << threads
                                  << " threads";
        // The decoder counts stored frames from the records it reads, so agreement here shows that
        // the kinds chosen by the encoder survived the trip.
        EXPECT_EQ(decoded.StoredFrames, encoded.StoredFrames) << name;
    }
}

TEST(FramesTest, RoundTrips) {
    const Bytes words = Words(150000, 7);
    // The parts add up to 130300 bytes. With 20000-byte blocks the first changes of content fall
    // on block boundaries; with 8192-byte blocks they do not, so the fifth frame holds 7232 bytes
    // of words followed by 960 random ones.
    const Bytes mixed = Joined(
        {Words(40000, 1), Random(40000, 2), Words(30000, 3), Random(300, 4), Bytes(20000, 200)});
    // The sizes sit on the edges of framing: no block, a block of one byte, the eight-byte limit
    // for storing, an exactly full block, and a full block followed by a frame of a single byte.
    const struct {
        const char* Name;
        Bytes Input;
        uint32_t BlockSize;
    } cases[] = {
        {"empty", {}, 4096},
        {"one byte", {'x'}, 4096},
        {"eight bytes", Bytes(8, 'a'), 4096},
        {"a block exactly", Words(16384, 5), 16384},
        {"a block and one byte", Words(16385, 5), 16384},
        {"words in 16 KiB blocks", words, 16384},
        {"words in one block", words, 1 << 20},
        {"mixed in 8 KiB blocks", mixed, 8192},
        {"mixed in 20000-byte blocks", mixed, 20000},
    };
    // Each case is encoded with two threads first, then again with one and with four for
    // comparison.
    for (const auto& c : cases)
        ExpectRoundTrip(c.Input, Settings(c.BlockSize, 2), c.Name, {1, 4});
}

TEST(FramesTest, StoredAndCodedFramesMixed) {
    // Random bytes are stored, text and the full alphabet are coded, and a block of up to eight
    // bytes, which the flush alone would fill, is stored.
    const uint32_t block = 8192;
    // Four parts of exactly one block and a tail of two bytes, so each frame holds a single sort
    // of content and its expected kind is unambiguous.
    const Bytes input =
        Joined({Words(block, 1), Random(block, 2), Bytes(block, 250), Words(block, 3), {'z', 'z'}});
    Bytes framed;
    ASSERT_EQ(Encode(input, Settings(block, 2), framed).Status, FramedStatus::Ok);
    MemorySource source{&framed};
    FrameListing listing;
    const FramedResult listed = ListFrames(ByteSource{&source, ReadMemory}, listing);
    ASSERT_EQ(listed.Status, FramedStatus::Ok) << listed.Problem;
    const FrameKind expected[] = {FrameKind::Coded123, FrameKind::Stored, FrameKind::Coded256,
                                  FrameKind::Coded123, FrameKind::Stored};
    ASSERT_EQ(listing.Frames.size(), std::size(expected));
    // Tracks where the next record should start: a record is followed directly by its payload, and
    // the first record directly follows the header. Any gap or padding would make a listed offset
    // disagree.
    uint64_t offset = FramedHeaderSize;
    for (size_t i = 0; i < listing.Frames.size(); ++i) {
        const FrameEntry& entry = listing.Frames[i];
        EXPECT_EQ(entry.Record.Kind, expected[i]) << i;
        EXPECT_EQ(entry.Record.Number, i);
        EXPECT_EQ(entry.Offset, offset) << i;
        // A stored payload is the block itself, so the two lengths must match. Coded frames here
        // must come in under half their block, below 4096 bytes for 8192, so a coder that barely
        // compresses fails as well.
        if (entry.Record.Kind == FrameKind::Stored)
            EXPECT_EQ(entry.Record.PayloadLength, entry.Record.BlockLength) << i;
        else
            EXPECT_LT(entry.Record.PayloadLength, entry.Record.BlockLength / 2) << i;
        offset += FrameRecordSize + entry.Record.PayloadLength;
    }
    EXPECT_EQ(listing.End.TotalLength, input.size());
    // The end record is numbered as the next in sequence. Frames count from 0 to 4, so its number,
    // 5, is also the count of data frames.
    EXPECT_EQ(listing.End.Number, std::size(expected));
    EXPECT_EQ(listing.End.Checksum, BytesChecksum(input.data(), input.size()));
    // After the loop `offset` stands at the end record, and that record must be the last thing in
    // the file.
    EXPECT_EQ(offset + FrameRecordSize, framed.size());
    EXPECT_EQ(listed.StoredFrames, 2u);
    Bytes out;
    ASSERT_EQ(Decode(framed, 2, out).Status, FramedStatus::Ok);
    EXPECT_TRUE(out == input);
}

// Bounds the worst case: incompressible input may cost the header and one record per frame plus
// the end record. Five blocks of 65536 bytes therefore give six records and no other growth.
TEST(FramesTest, RandomBytesGrowOnlyByTheRecords) {
    const Bytes input = Random(5 * 65536, 11);
    Bytes framed;
    const FramedResult result = Encode(input, Settings(65536, 2), framed);
    ASSERT_EQ(result.Status, FramedStatus::Ok);
    EXPECT_EQ(result.StoredFrames, 5u);
    EXPECT_EQ(framed.size(), input.size() + FramedHeaderSize + 6 * FrameRecordSize);
}

// ---- Damage

// A small framed file, its source and where each of its records lies.
struct Specimen {
    Bytes Source;
    Bytes Framed;
    // The data frames alone. The end record is not among them and is found through EndOffset.
    std::vector<FrameEntry> Frames;
    uint64_t EndOffset = 0;
    uint32_t BlockSize = 4096;
};

// Built on first use and then shared by reference, so tests must copy Framed before altering it,
// as the helpers below do. The damage cases depend on the layout: 17384 bytes in five frames,
// where frame 1 is coded, frame 2 is random and stored, and the last is a short one of 1000 bytes.
const Specimen& TheSpecimen() {
    static const Specimen specimen = [] {
        Specimen s;
        s.Source = Joined({Words(4096 * 2, 1), Random(4096, 2), Words(4096, 3), Words(1000, 4)});
        Encode(s.Source, Settings(s.BlockSize, 2), s.Framed);
        MemorySource source{&s.Framed};
        FrameListing listing;
        ListFrames(ByteSource{&source, ReadMemory}, listing);
        s.Frames = listing.Frames;
        s.EndOffset = s.Framed.size() - FrameRecordSize;
        return s;
    }();
    return specimen;
}

// The record at `offset` rewritten by `change` with its check made good again, as a forger
// would: only the decoder's bounds can refuse it.
Bytes Forged(Bytes framed, uint64_t offset, void (*change)(FrameRecord&)) {
    // The seed comes from the header of the bytes passed in, not from the specimen, so the result
    // of ForgedHeader can be forged further. `change` is a plain function pointer, which means the
    // lambdas given to it cannot capture anything.
    const uint32_t check = HeaderCheck(framed.data());
    FrameRecord record;
    const char* problem = nullptr;
    // Confirms that `offset` points at an intact record before it is changed. A wrong offset would
    // otherwise produce damage of a different sort from the one the case names.
    EXPECT_TRUE(ReadFrameRecord(framed.data() + offset, check, record, problem));
    change(record);
    WriteFrameRecord(framed.data() + offset, record, check);
    return framed;
}
Bytes Forged(uint64_t offset, void (*change)(FrameRecord&)) {
    return Forged(TheSpecimen().Framed, offset, change);
}

Bytes ForgedHeader(void (*change)(FramedHeader&)) {
    Bytes framed = TheSpecimen().Framed;
    // Taken before the header is rewritten: the existing records can be read only with the seed
    // they were written under, while the new ones need the seed of the changed header.
    const uint32_t old = HeaderCheck(framed.data());
    FramedHeader header;
    const char* problem = nullptr;
    EXPECT_TRUE(ReadFramedHeader(framed.data(), header, problem));
    change(header);
    WriteFramedHeader(framed.data(), header);
    // Every record's check is seeded by the header's: they are made good again too.
    const uint32_t check = HeaderCheck(framed.data());
    for (uint64_t at = FramedHeaderSize; at + FrameRecordSize <= framed.size();) {
        FrameRecord record;
        ReadFrameRecord(framed.data() + at, old, record, problem);
        WriteFrameRecord(framed.data() + at, record, check);
        // The payload length leads to the next record. The end record has no payload after it, so
        // its length field is ignored and the loop stops once less than a full record remains.
        at += FrameRecordSize + (record.Kind == FrameKind::End ? 0 : record.PayloadLength);
    }
    return framed;
}

// Unlike Forged, this leaves the checks as they were, so a flip inside a record must be caught by
// that record's own check. `bit` runs from 0 to 7.
Bytes Flipped(uint64_t at, int bit = 0) {
    Bytes framed = TheSpecimen().Framed;
    framed[at] ^= static_cast<uint8_t>(1u << bit);
    return framed;
}

// The framed bytes of frames [first, last) of the specimen.
Bytes FrameBytes(size_t first, size_t last) {
    const Specimen& s = TheSpecimen();
    const uint64_t from = s.Frames[first].Offset;
    // When `last` equals the frame count there is no further entry to take an offset from, so the
    // range stops at the end record, which is left out.
    const uint64_t to = last < s.Frames.size() ? s.Frames[last].Offset : s.EndOffset;
    return Bytes(s.Framed.begin() + from, s.Framed.begin() + to);
}

// Puts the specimen's own header before the parts and its end record after them. Frames cut from
// the specimen keep valid checks under that header, so a wrong order can be noticed only through
// the frame numbers.
Bytes Spliced(std::initializer_list<Bytes> parts) {
    const Specimen& s = TheSpecimen();
    Bytes framed(s.Framed.begin(), s.Framed.begin() + FramedHeaderSize);
    for (const Bytes& part : parts)
        framed.insert(framed.end(), part.begin(), part.end());
    framed.insert(framed.end(), s.Framed.end() - FrameRecordSize, s.Framed.end());
    return framed;
}

struct DamageCase {
    std::string Name;
    Bytes Framed;
    std::string Problem;  // the whole message, or its start where it ends with "..."
    size_t FramesWritten; // the source's frames that come out before the refusal
};

// Gives the offset from the undamaged specimen. This holds for rearranged files too as long as the
// bytes before that slot are unchanged: with frames 1 and 2 swapped, frame 2 lies at frame 1's old
// offset and the message names slot 1.
std::string FrameAt(size_t frame) {
    return "frame " + std::to_string(frame) + " at offset " +
           std::to_string(TheSpecimen().Frames[frame].Offset) + ": ";
}

std::vector<DamageCase> DamageCases() {
    const Specimen& s = TheSpecimen();
    const size_t count = s.Frames.size();
    // Used when the end record has been read and recognised but its contents or what follows it
    // are wrong.
    const std::string end =
        "end record " + std::to_string(count) + " at offset " + std::to_string(s.EndOffset) + ": ";
    // The same offset described as a frame. Until the record there is read with a good check, the
    // decoder does not know that it is the end record and reports the slot as the next frame.
    const std::string endSlot =
        "frame " + std::to_string(count) + " at offset " + std::to_string(s.EndOffset) + ": ";
    std::vector<DamageCase> cases;
    // One bit in each field of each record, and in its payload's first, middle and last byte.
    const struct {
        const char* Field;
        uint32_t Offset;
    } fields[] = {{"number", 0},          {"kind", 4},      {"zero bytes", 6}, {"block length", 9},
                  {"payload length", 13}, {"checksum", 20}, {"check", 25}};
    for (size_t i = 0; i < count; ++i) {
        const FrameEntry& frame = s.Frames[i];
        for (const auto& field : fields)
            cases.push_back({"frame " + std::to_string(i) + " " + field.Field,
                             Flipped(frame.Offset + field.Offset, 3),
                             FrameAt(i) + "record check does not match", i});
        const uint64_t payload = frame.Offset + FrameRecordSize;
        const uint32_t length = frame.Record.PayloadLength;
        // A flipped byte in a stored payload is copied out as it stands and must be caught by the
        // block checksum, so that message is expected. In a coded payload the flip may upset the
        // decoding itself, so just the frame's name is fixed. Either way the damaged block is
        // withheld and `i` frames come out.
        const bool stored = frame.Record.Kind == FrameKind::Stored;
        for (uint64_t at : {payload, payload + length / 2, payload + length - 1})
            cases.push_back(
                {"frame " + std::to_string(i) + " payload byte " + std::to_string(at - payload),
                 Flipped(at, 5), FrameAt(i) + (stored ? "block checksum..." : "..."), i});
    }
    for (uint32_t at : {0u, 7u, 8u, 9u, 12u, 14u, 17u, 21u})
        cases.push_back(
            {"header byte " + std::to_string(at), Flipped(at, 1), "file header: ...", 0});
    // All five frames precede the end record, so the whole source has been written by the time it
    // is refused. Complete output therefore does not mean success: the status must still be
    // BadData.
    for (uint32_t field : {0u, 4u, 9u, 18u, 26u})
        cases.push_back({"end record byte " + std::to_string(field),
                         Flipped(s.EndOffset + field, 2), endSlot + "record check does not match",
                         count});
    // Frames out of order, repeated, missing, and taken from another file.
    const std::string order =
        "holds another frame's number: frames are missing, repeated or out of order";
    cases.push_back(
        {"frames 1 and 2 swapped",
         Spliced({FrameBytes(0, 1), FrameBytes(2, 3), FrameBytes(1, 2), FrameBytes(3, count)}),
         FrameAt(1) + order, 1});
    // The records read 0, 1, 2, 2, 3, 4. The first three are in place, so the refusal comes at
    // slot 3, which holds number 2, with three blocks already out.
    cases.push_back({"frame 2 repeated", Spliced({FrameBytes(0, 3), FrameBytes(2, count)}),
                     "frame 3 at offset " + std::to_string(s.Frames[3].Offset) + ": " + order, 3});
    cases.push_back({"frame 1 missing", Spliced({FrameBytes(0, 1), FrameBytes(2, count)}),
                     FrameAt(1) + order, 1});
    cases.push_back({"frames 0 and 1 of a file of other settings",
                     [&] {
                         Bytes other;
                         Encode(s.Source, Settings(s.BlockSize, 1, 5), other);
                         // The other file, coded with order 5, gets the specimen's header. Its
                         // record checks were seeded by its own header, so the first one fails at
                         // once and frames cannot be moved between files of different settings.
                         std::copy_n(s.Framed.begin(), FramedHeaderSize, other.begin());
                         return other;
                     }(),
                     FrameAt(0) + "record check does not match", 0});
    // Truncation: at each record's start, inside it, and inside its payload.
    for (size_t i = 0; i < count; ++i) {
        // The three cuts give three messages: at a record's start nothing follows, 11 bytes later
        // the record is incomplete, and one byte past the record the payload is. Each leaves the
        // `i` earlier frames intact and written.
        const uint64_t at = s.Frames[i].Offset;
        const auto cut = [&](uint64_t size) {
            return Bytes(s.Framed.begin(), s.Framed.begin() + size);
        };
        cases.push_back({"cut before frame " + std::to_string(i), cut(at),
                         FrameAt(i) + "data ends before the end record", i});
        cases.push_back({"cut inside the record of frame " + std::to_string(i), cut(at + 11),
                         FrameAt(i) + "data ends inside a record", i});
        cases.push_back({"cut inside the payload of frame " + std::to_string(i),
                         cut(at + FrameRecordSize + 1), FrameAt(i) + "data ends inside the frame",
                         i});
    }
    // The 28 has to equal the size of a record, so that the cut falls exactly on the boundary. A
    // cut one byte later would be reported as ending inside a record.
    cases.push_back({"cut before the end record", Bytes(s.Framed.begin(), s.Framed.end() - 28),
                     endSlot + "data ends before the end record", count});
    cases.push_back({"cut inside the end record", Bytes(s.Framed.begin(), s.Framed.end() - 1),
                     endSlot + "data ends inside a record", count});
    cases.push_back({"cut inside the header", Bytes(s.Framed.begin(), s.Framed.begin() + 23),
                     "file header: too short to be a framed file", 0});
    Bytes trailing = s.Framed;
    trailing.push_back(0);
    cases.push_back({"a byte after the end record", trailing,
                     end + "data left over after the end record", count});
    // Records whose checks are good but whose values are not.
    const uint64_t second = s.Frames[1].Offset;
    const uint64_t last = s.Frames[count - 1].Offset;
    const std::string range = "block length out of range";
    // One byte over the block size of 4096. Together with the empty block below it pins the
    // accepted range to between 1 and the block size.
    cases.push_back({"a block longer than the block size",
                     Forged(last, [](FrameRecord& r) { r.BlockLength = 4097; }),
                     FrameAt(count - 1) + range, count - 1});
    cases.push_back({"an empty block", Forged(last, [](FrameRecord& r) { r.BlockLength = 0; }),
                     FrameAt(count - 1) + range, count - 1});
    // A coded frame must be shorter than its block, so this claim is refused from the record,
    // before the payload length could matter to a read or a buffer.
    cases.push_back({"a payload claiming 4 GiB",
                     Forged(second, [](FrameRecord& r) { r.PayloadLength = UINT32_MAX; }),
                     FrameAt(1) + "coded payload no shorter than its block", 1});
    cases.push_back({"a stored frame's payload shorter than its block",
                     Forged(s.Frames[2].Offset, [](FrameRecord& r) { r.PayloadLength -= 1; }),
                     FrameAt(2) + "stored payload length differs from its block length", 2});
    // Eight bytes of payload can hold about a million bytes of block, but not 64 MiB.
    cases.push_back(
        {"a coded frame claiming more than its payload can hold",
         Forged(ForgedHeader([](FramedHeader& h) { h.BlockSize = 64 << 20; }), s.Frames[0].Offset,
                [](FrameRecord& r) {
                    // The header is forged first so that 64 MiB passes the range test against the
                    // block size, and 8 is less than the block, so the test for coded lengths
                    // passes too. That leaves the bound on how much a payload can hold as the one
                    // to refuse it.
                    r.PayloadLength = 8;
                    r.BlockLength = 64 << 20;
                }),
         FrameAt(0) + "block length larger than the payload can hold", 0});
    // The last frame, which is short, again as a sixth.
    Bytes sixth = s.Framed;
    sixth.resize(s.EndOffset);
    sixth.insert(sixth.end(), s.Framed.begin() + last, s.Framed.begin() + s.EndOffset);
    // The copied frame still carries number 4. Raising it to 5 satisfies the sequence test, so the
    // refusal must come from the rule that a short frame ends the data.
    sixth = Forged(sixth, s.EndOffset, [](FrameRecord& r) { r.Number += 1; });
    sixth.insert(sixth.end(), s.Framed.end() - FrameRecordSize, s.Framed.end());
    cases.push_back({"a frame after the short one", sixth,
                     "frame " + std::to_string(count) + " at offset " +
                         std::to_string(s.EndOffset) +
                         ": follows a frame shorter than the block size",
                     count});
    // The payload is untouched but is read under the wrong alphabet. Where that goes wrong depends
    // on the data, so any message about frame 1 is accepted.
    cases.push_back({"a coded frame that says the other alphabet",
                     Forged(second, [](FrameRecord& r) { r.Kind = FrameKind::Coded256; }),
                     FrameAt(1) + "...", 1});
    cases.push_back({"a frame's checksum replaced",
                     Forged(second, [](FrameRecord& r) { r.Checksum += 1; }),
                     FrameAt(1) + "block checksum does not match", 1});
    // The totals can be compared only after all frames have been decoded, so this case and the
    // next expect the full source to have been written before the refusal.
    cases.push_back({"the end record's total",
                     Forged(s.EndOffset, [](FrameRecord& r) { r.TotalLength += 1; }),
                     end + "total length differs from the frames'", count});
    cases.push_back({"the end record's checksum",
                     Forged(s.EndOffset, [](FrameRecord& r) { r.Checksum ^= 1; }),
                     end + "checksum of the whole source does not match", count});
    cases.push_back({"an unknown kind",
                     Forged(second, [](FrameRecord& r) { r.Kind = static_cast<FrameKind>(4); }),
                     FrameAt(1) + "unknown record kind", 1});
    // The first order past the limit: 256 is used by the corpus round trips below. Like the other
    // range cases, it is refused before any frame is read.
    cases.push_back({"header: order 257", ForgedHeader([](FramedHeader& h) { h.MaxOrder = 257; }),
                     "file header: model order out of range", 0});
    cases.push_back({"header: 4096 MiB of trie",
                     ForgedHeader([](FramedHeader& h) { h.DictionarySize = 4096; }),
                     "file header: dictionary size out of range", 0});
    cases.push_back({"header: no block size",
                     ForgedHeader([](FramedHeader& h) { h.BlockSize = 0; }),
                     "file header: block size out of range", 0});
    cases.push_back({"header: blocks past 4095 MiB",
                     ForgedHeader([](FramedHeader& h) { h.BlockSize = MaxBlockBytes + 1; }),
                     "file header: block size out of range", 0});
    // Order 5 is within range and the record checks have been remade, so the header is accepted.
    // The payloads were coded with order 6, and the mismatch shows up only when frame 0 is
    // decoded.
    cases.push_back({"header: another order", ForgedHeader([](FramedHeader& h) { h.MaxOrder = 5; }),
                     FrameAt(0) + "...", 0});
    return cases;
}

TEST(FramesTest, DamageIsRefusedAtTheFrameItTouches) {
    const Specimen& s = TheSpecimen();
    // The cases pick out frames by index, so their meaning depends on this count.
    ASSERT_EQ(s.Frames.size(), 5u);
    for (const DamageCase& c : DamageCases()) {
        for (uint32_t threads : {1u, 3u}) {
            Bytes out;
            const FramedResult result = Decode(c.Framed, threads, out);
            ASSERT_EQ(result.Status, FramedStatus::BadData) << c.Name;
            const size_t dots = c.Problem.rfind("...");
            // The second test matters for a message of two characters: its size minus 3 wraps
            // round to npos, which is also what rfind returns when there are no dots.
            if (dots == c.Problem.size() - 3 && dots != std::string::npos)
                EXPECT_EQ(result.Problem.substr(0, dots), c.Problem.substr(0, dots)) << c.Name;
            else
                EXPECT_EQ(result.Problem, c.Problem) << c.Name;
            // Whole blocks are counted and then capped, because the last frame is short: five
            // frames would be 20480 bytes, but the source has 17384.
            const size_t written = std::min<size_t>(c.FramesWritten * s.BlockSize, s.Source.size());
            EXPECT_EQ(out.size(), written) << c.Name;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), s.Source.begin())) << c.Name;
        }
        // The listing reads every record but no payload: what it refuses, it names the same way.
        MemorySource source{&c.Framed};
        FrameListing listing;
        const FramedResult listed = ListFrames(ByteSource{&source, ReadMemory}, listing);
        // Damage confined to a payload can pass the listing, so an Ok status is not compared. When
        // it does refuse, the text before the first colon must agree, meaning the same frame or
        // end record at the same offset; the reason after the colon may differ.
        if (listed.Status != FramedStatus::Ok) {
            EXPECT_EQ(listed.Problem.substr(0, c.Problem.find(':')),
                      c.Problem.substr(0, c.Problem.find(':')))
                << c.Name;
        }
    }
}

// A record may claim a payload of up to the block size, 4095 MiB, in a file of a few hundred
// bytes: the decoder's buffer follows the bytes that come, not the claim.
TEST(FramesTest, AClaimedPayloadCostsOnlyTheDataThere) {
    // The header has to allow the largest block, or the range test would refuse the record first.
    // The payload is one byte shorter than the block, as a coded frame requires, so nothing is
    // left to refuse but the data running out.
    const Bytes framed = Forged(ForgedHeader([](FramedHeader& h) { h.BlockSize = MaxBlockBytes; }),
                                TheSpecimen().Frames[0].Offset, [](FrameRecord& r) {
                                    r.BlockLength = MaxBlockBytes;
                                    r.PayloadLength = MaxBlockBytes - 1;
                                });
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    Bytes out;
    const FramedResult result = Decode(framed, 2, out);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(result.Problem, FrameAt(0) + "data ends inside the frame");
    // The field is the peak resident size of the process, in KiB on Linux, so 64 << 10 allows 64
    // MiB of growth against a claim of nearly 4095 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 << 10) << "KiB more at the peak";
}

// Every prefix of a small framed file is refused, and only the whole is accepted.
TEST(FramesTest, EveryPrefixIsRefused) {
    // 500 bytes in blocks of 128 make four frames, the last of 116 bytes. The prefixes tried thus
    // end in the header, in records, in payloads and at the boundaries between them, starting with
    // an empty file.
    const Bytes input = Joined({Words(300, 1), Random(200, 2)});
    Bytes framed;
    ASSERT_EQ(Encode(input, Settings(128, 2), framed).Status, FramedStatus::Ok);
    for (size_t size = 0; size < framed.size(); ++size) {
        Bytes out;
        EXPECT_EQ(Decode(Bytes(framed.begin(), framed.begin() + size), 2, out).Status,
                  FramedStatus::BadData)
            << size;
    }
    Bytes out;
    EXPECT_EQ(Decode(framed, 2, out).Status, FramedStatus::Ok);
    EXPECT_TRUE(out == input);
}

// A source or destination that fails at the start, part-way or at the last byte: the run ends
// with that failure, whatever the frames in hand.
TEST(FramesTest, FailuresOfTheSourceAndTheSink) {
    const uint32_t block = 8192;
    const Bytes input = Joined({Words(4 * block, 9), Random(block, 10)});
    Bytes framed;
    ASSERT_EQ(Encode(input, Settings(block, 2), framed).Status, FramedStatus::Ok);
    // The encoder's reads are a block each; one starting at or past the point fails.
    for (size_t at : {size_t{0}, size_t{2 * block}, input.size() - block}) {
        MemorySource source{&input, 0, at};
        MemorySink sink;
        EXPECT_EQ(EncodeFrames(ByteSource{&source, ReadMemory}, ByteSink{&sink, WriteMemory},
                               Settings(block, 2), CodecReport{})
                      .Status,
                  FramedStatus::ReadFailed)
            << at;
        // Scales the failure point to the framed file, so that decoding fails at about the same
        // fraction of its input as encoding did.
        MemorySource packed{&framed, 0, at * framed.size() / input.size()};
        MemorySink out;
        const ByteSink into{&out, WriteMemory};
        EXPECT_EQ(
            DecodeFrames(ByteSource{&packed, ReadMemory}, &into, Settings(block, 2), CodecReport{})
                .Status,
            FramedStatus::ReadFailed)
            << at;
    }
    for (size_t at : {size_t{0}, size_t{1}, input.size() / 2, input.size() - 1}) {
        MemorySource source{&input};
        // Scaled as above and rounded down, so even the last point, one byte before the end of the
        // input, leaves the sink at least a byte short of the framed file and some write must
        // fail.
        MemorySink sink{{}, at * framed.size() / input.size()};
        EXPECT_EQ(EncodeFrames(ByteSource{&source, ReadMemory}, ByteSink{&sink, WriteMemory},
                               Settings(block, 2), CodecReport{})
                      .Status,
                  FramedStatus::WriteFailed)
            << at;
        MemorySource packed{&framed};
        // Here the limit counts decoded bytes and needs no scaling. At 20480, half the input, the
        // third block of 8192 would bring the total to 24576 and cannot fit.
        MemorySink out{{}, at};
        const ByteSink into{&out, WriteMemory};
        EXPECT_EQ(
            DecodeFrames(ByteSource{&packed, ReadMemory}, &into, Settings(block, 2), CodecReport{})
                .Status,
            FramedStatus::WriteFailed)
            << at;
    }
}

TEST(FramesTest, DefaultThreadsFitHalfThePhysicalMemory) {
    constexpr uint64_t GiB = uint64_t{1} << 30;
    // Without their own notes: with 300 cores and ample memory the answer stops at 256, and in the
    // last row half of 16 GiB is 8192 MiB, while a dictionary of 4095 MiB takes 5460 MiB at 4/3,
    // so a second thread does not fit.
    const struct {
        uint32_t Cores;
        // In bytes, with 0 standing for an unknown amount, which yields one thread. The dictionary
        // size beside it is in MiB and the block size in bytes.
        uint64_t Memory;
        uint32_t DictionarySize;
        uint32_t BlockSize;
        uint32_t Threads;
    } cases[] = {
        {8, 64 * GiB, 512, 8 << 20, 8}, // memory to spare: every core
        {8, 4 * GiB, 512, 8 << 20, 2},  // 2 GiB: (2048 - 16) / (512 x 4/3 + 16 + 16) MiB
        {8, 5 * GiB, 512, 8 << 20, 3},  // 2.5 GiB: (2560 - 16) / 714.7 MiB
        {8, 1 * GiB, 512, 8 << 20, 1},  // not even one fits: one all the same
        {2, 0, 64, 1 << 20, 1},         // memory unknown
        {300, 1024 * GiB, 0, 1 << 20, 256},
        {4, 16 * GiB, 4095, 4095u << 20, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultFrameThreads(c.Cores, c.Memory, c.DictionarySize, c.BlockSize), c.Threads)
            << c.Cores << " cores, " << c.Memory / GiB << " GiB, /m" << c.DictionarySize;
}

// Tests for the directory alone. If it exists but lacks one of the named files, the test fails in
// CorpusFiles rather than being skipped.
bool CorpusPresent() {
    return std::filesystem::is_directory(CORPUS_DIR);
}

Bytes CorpusFiles(std::initializer_list<const char*> names) {
    Bytes all;
    for (const char* name : names) {
        std::ifstream file(std::string(CORPUS_DIR) + "/" + name, std::ios::binary);
        // A non-fatal failure, since the ASSERT macros cannot be used in a function that returns a
        // value. The loop goes on, and the unopened file adds no bytes.
        if (!file) ADD_FAILURE() << name << " not found in " << CORPUS_DIR;
        all.insert(all.end(), std::istreambuf_iterator<char>(file),
                   std::istreambuf_iterator<char>());
    }
    return all;
}

TEST(FramesTest, CorpusFilesInFrames) {
    if (!CorpusPresent()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
    const Bytes files = CorpusFiles({"calgary/paper4", "calgary/obj1", "artificial/random.txt",
                                     "canterbury/fields.c", "calgary/geo"});
    // Three threads each reserve a model's dictionary: three of 512 MB do not fit beside each
    // other in a 32-bit address space, which refuses them cleanly, so there the test asks less.
    const uint32_t dictionary = sizeof(void*) >= 8 ? 512 : 128;
    // The files are joined before framing, so blocks run across the boundaries between text,
    // object code and random data. Encoding runs with two threads and then three at the top order
    // of 256.
    ExpectRoundTrip(files, Settings(32768, 2, 256, dictionary), "five corpus files, 32 KiB blocks",
                    {3});
}

TEST(FramesTest, SlowCorpusInFrames) {
    if (!CorpusPresent()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
    const Bytes files = CorpusFiles({"calgary/book1", "calgary/pic", "canterbury/kennedy.xls",
                                     "artificial/random.txt", "large/world192.txt", "misc/pi.txt"});
    // Four threads produce the reference and one thread must match it, over blocks large enough
    // for the order-256 model to gather far more context than in the 32 KiB case.
    ExpectRoundTrip(files, Settings(1 << 20, 4, 256, 512), "corpus, 1 MiB blocks", {1});
}

} // namespace
