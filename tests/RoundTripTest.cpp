// Encode, decode, compare: over the corpus and over generated inputs with a fixed seed.
// Encoding twice must give the same bytes. Corpus cases skip when the corpus is absent, and
// fail when a file of it is missing.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "driver/Codec.h"
#include "model/Numeric.h"

using namespace ostr;

namespace {

using Bytes = std::vector<uint8_t>;

void ExpectRoundTrip(const Bytes& input, EncodeSettings settings, const std::string& name,
                     bool twice = true) {
    SetExtendedPrecisionMode();
    Bytes packed;
    ASSERT_EQ(EncodeBuffer(input.data(), static_cast<uint32_t>(input.size()), settings,
                           CodecReport{}, packed),
              CodecStatus::Ok)
        << name;
    if (twice) {
        Bytes again;
        EncodeBuffer(input.data(), static_cast<uint32_t>(input.size()), settings, CodecReport{},
                     again);
        EXPECT_TRUE(packed == again) << name << ": encoding is not deterministic";
    }
    Bytes unpacked;
    std::string problem;
    ASSERT_EQ(DecodeBuffer(packed.data(), packed.size(), CodecReport{}, unpacked, problem),
              CodecStatus::Ok)
        << name << ": " << problem;
    EXPECT_TRUE(unpacked == input) << name << ": decoded bytes differ";
}

bool CorpusPresent() {
    return std::filesystem::is_directory(CORPUS_DIR);
}

// A file missing from a corpus that is there is a failure, not a reason to skip.
bool ReadCorpusFile(const std::string& relative, Bytes& data) {
    std::ifstream file(std::string(CORPUS_DIR) + "/" + relative, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << relative << " not found in " << CORPUS_DIR;
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

struct CorpusCase {
    const char* File;
    bool Small; // also run at the other option sets
};

const EncodeSettings Default{256, 512};
const EncodeSettings OtherSettings[] = {{0, 512}, {1, 512}, {4, 512}, {256, 1}, {256, 0}};

void RunCorpus(const CorpusCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Bytes data;
        if (!ReadCorpusFile(cases[i].File, data)) continue;
        ExpectRoundTrip(data, Default, cases[i].File);
        if (!cases[i].Small) continue;
        for (const EncodeSettings& s : OtherSettings)
            ExpectRoundTrip(data, s,
                            std::string(cases[i].File) + " /o" + std::to_string(s.MaxOrder) +
                                " /m" + std::to_string(s.DictionarySize));
    }
}

TEST(RoundTripTest, SmallCorpusFiles) {
    if (!CorpusPresent()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
    const CorpusCase cases[] = {
        // Runs of one byte and of the alphabet keep up to 256 orders active: default only.
        {"artificial/aaa.txt", false},    {"artificial/alphabet.txt", false},
        {"calgary/paper3", false},        {"calgary/obj1", false},
        {"calgary/paper4", true},         {"artificial/a.txt", true},
        {"canterbury/grammar.lsp", true}, {"canterbury/xargs.1", true},
        {"canterbury/fields.c", true},    {"calgary/paper5", true},
    };
    RunCorpus(cases, std::size(cases));
}

// One test per corpus file, so that ctest can spread the slow ones over the cores.
class CorpusRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusRoundTrip, Default) {
    if (!CorpusPresent()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
    Bytes data;
    if (!ReadCorpusFile(GetParam(), data)) return;
    ExpectRoundTrip(data, Default, GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(
    Slow, CorpusRoundTrip,
    ::testing::Values("calgary/bib", "calgary/book1", "calgary/book2", "calgary/geo",
                      "calgary/news", "calgary/obj2", "calgary/paper1", "calgary/paper2",
                      "calgary/paper6", "calgary/pic", "calgary/progc", "calgary/progl",
                      "calgary/progp", "calgary/trans", "canterbury/alice29.txt",
                      "canterbury/asyoulik.txt", "canterbury/cp.html", "canterbury/kennedy.xls",
                      "canterbury/lcet10.txt", "canterbury/plrabn12.txt", "canterbury/ptt5",
                      "canterbury/sum", "artificial/random.txt", "large/bible.txt",
                      "large/world192.txt", "misc/pi.txt"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name = info.param;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

Bytes Generated(const std::string& kind, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        if (kind == "run")
            data[i] = i < size / 2 ? 'a' : 'b';
        else if (kind == "cycle123")
            data[i] = static_cast<uint8_t>(i % 123);
        else if (kind == "cycle256")
            data[i] = static_cast<uint8_t>(i % 256);
        else if (kind == "random123")
            data[i] = static_cast<uint8_t>(random() % 123);
        else if (kind == "random256")
            data[i] = static_cast<uint8_t>(random());
        else if (kind == "words") // a skewed mixture with long repeats
            data[i] = random() % 8 == 0 ? static_cast<uint8_t>(random()) : "to be or not "[i % 13];
    }
    return data;
}

TEST(RoundTripTest, GeneratedInputs) {
    const struct {
        const char* Kind;
        size_t Size;
    } cases[] = {
        {"run", 0},           {"run", 1},           {"random256", 1},
        {"run", 6000},        {"cycle123", 5000},   {"cycle256", 5000},
        {"random123", 20000}, {"random256", 20000}, {"words", 30000},
    };
    for (const auto& c : cases) {
        const Bytes data = Generated(c.Kind, c.Size, 1234);
        const std::string name = std::string(c.Kind) + "/" + std::to_string(c.Size);
        ExpectRoundTrip(data, Default, name);
        ExpectRoundTrip(data, EncodeSettings{2, 0}, name + " /o2 /m0");
        ExpectRoundTrip(data, EncodeSettings{256, 1}, name + " /m1");
    }
}

TEST(RoundTripTest, DecodedOutputGrowsPastItsFirstCapacity) {
    // A few kilobytes for 1.5 MB: the decoder's buffer grows, and the model must
    // follow the history to its new place.
    Bytes data(3 << 19, 'a');
    for (size_t i = 0; i < data.size(); i += 4099)
        data[i] = 'b';
    ExpectRoundTrip(data, EncodeSettings{2, 16}, "1.5 MB of runs /o2", false);
}

TEST(RoundTripTest, SlowPastCountSaturation) {
    // 2^24 + 4096 bytes: the root's count saturates and the longest contexts' counts pass 2^23.
    Bytes data(16781312);
    std::mt19937 random(99);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = random() % 64 == 0 ? 'b' : 'a';
    ExpectRoundTrip(data, EncodeSettings{3, 64}, "saturation", false);
}

} // namespace

namespace {

// Every prefix and every single-bit flip of a small compressed file is refused or decodes to
// exactly the original; nothing crashes or hangs. A refusal of bad data says what is wrong; a
// flip in the header's dictionary size can also ask for more memory than the process can
// reserve (a 32-bit one), which is refused as such, and the caller words it.
TEST(CorruptionTest, EveryPrefixAndBitFlip) {
    SetExtendedPrecisionMode();
    const std::string text =
        "she sells sea shells by the sea shore; the shells she sells are sea shells";
    const Bytes input(text.begin(), text.end());
    Bytes packed;
    ASSERT_EQ(EncodeBuffer(input.data(), static_cast<uint32_t>(input.size()), Default,
                           CodecReport{}, packed),
              CodecStatus::Ok);
    auto accepted = [&](const Bytes& data) {
        Bytes out;
        std::string problem;
        const CodecStatus status =
            DecodeBuffer(data.data(), data.size(), CodecReport{}, out, problem);
        if (status == CodecStatus::Ok) {
            EXPECT_TRUE(out == input);
        } else if (status != CodecStatus::OutOfMemory) {
            EXPECT_FALSE(problem.empty());
        }
        return status == CodecStatus::Ok;
    };
    for (size_t size = 0; size < packed.size(); ++size)
        EXPECT_FALSE(accepted(Bytes(packed.begin(), packed.begin() + size))) << size;
    size_t survivors = 0;
    for (size_t bit = 0; bit < packed.size() * 8; ++bit) {
        Bytes flipped = packed;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << bit % 8);
        survivors += accepted(flipped);
    }
    EXPECT_LT(survivors, packed.size()); // the end checks catch nearly every flip
}

} // namespace
