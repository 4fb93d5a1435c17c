// The option parser on a table of command lines.
#include <gtest/gtest.h>

#include <vector>

#include "driver/Options.h"

using namespace ostr;

namespace {

// Runs ParseCommandLine over hand-built argument lists and compares the outcome and the filled
// CommandLine with expected values. The encoder's options go through a table whose rows leave out
// what should stay at its default. The remaining tests cover the decoder's switches, the block
// size and thread options of both programs, and arguments beyond the destination. The parser's
// boolean argument selects the program: true for the encoder, false for the decoder.
struct OptionCase {
    std::vector<const char*> Args; // after the program name
    ParseResult Result;
    uint32_t MaxOrder = DefaultMaxOrder;
    uint32_t DictionarySize = DefaultDictionarySize;
    // Null means that the row expects no such operand, so the matching Named flag must be false.
    const char* Source = nullptr;
    const char* Destination = nullptr;
};

// Rows that name operands must spell out 256 and 512, the defaults, to reach the later fields.
// Options end at the first operand, so "in", "/o5" makes /o5 the destination; "--" ends them too,
// and a second "--" is then an operand. A repeated option takes its last value: /o6 /o7 gives 7.
const OptionCase Cases[] = {
    {{}, ParseResult::Run},
    {{"/o256"}, ParseResult::Run, 256},
    {{"/o257"}, ParseResult::InvalidOption},
    {{"/o0"}, ParseResult::Run, 0},
    {{"/m4095"}, ParseResult::Run, 256, 4095},
    {{"/m4096"}, ParseResult::InvalidOption},
    {{"/m0"}, ParseResult::Run, 256, 0},
    {{"/o-1"}, ParseResult::InvalidOption},
    {{"/m-5"}, ParseResult::InvalidOption},
    {{"/o99999999999999999999"}, ParseResult::InvalidOption},
    {{"/o"}, ParseResult::InvalidOption},
    {{"/m"}, ParseResult::InvalidOption},
    {{"/o5x"}, ParseResult::InvalidOption},
    {{"/x7"}, ParseResult::InvalidOption},
    {{"/"}, ParseResult::InvalidOption},
    {{"/O6", "/M3"}, ParseResult::Run, 6, 3},
    {{"-o6"}, ParseResult::Run, 6},
    {{"/o6", "/o7"}, ParseResult::Run, 7},
    {{"/o6", "/?"}, ParseResult::Usage},
    {{"/h"}, ParseResult::Usage},
    {{"/H"}, ParseResult::Usage},
    {{"-?"}, ParseResult::Usage},
    {{"/o6", "in", "out", "extra", "/o9"}, ParseResult::Run, 6, 512, "in", "out"},
    {{"in", "/o5"}, ParseResult::Run, 256, 512, "in", "/o5"},
    {{"/tmp/book1", "/tmp/book1.ari"}, ParseResult::Run, 256, 512, "/tmp/book1", "/tmp/book1.ari"},
    {{"/o4", "/data/in"}, ParseResult::Run, 4, 512, "/data/in"},
    {{"--", "/o5", "-x"}, ParseResult::Run, 256, 512, "/o5", "-x"},
    {{"/o3", "--", "--"}, ParseResult::Run, 3, 512, "--"},
    {{"-", "-"}, ParseResult::Run, 256, 512, "-", "-"},
    {{"/o3", "-", "out"}, ParseResult::Run, 3, 512, "-", "out"},
    {{"/q", "/Q"}, ParseResult::Run},
    {{"/qq"}, ParseResult::InvalidOption},
    {{"/t"}, ParseResult::InvalidOption}, // the decoder's
    {{"--help"}, ParseResult::Usage},
    {{"/o3", "--version"}, ParseResult::Version},
    {{"--verbose"}, ParseResult::InvalidOption},
};

TEST(OptionsTest, Table) {
    for (const OptionCase& c : Cases) {
        std::vector<const char*> argv = {"ostr"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        std::string shown;
        for (const char* a : c.Args)
            shown += std::string(a) + " ";
        // A new object for each row, so that no value parsed for one row can satisfy the next.
        CommandLine line;
        const ParseResult result =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), true, line);
        EXPECT_EQ(result, c.Result) << shown;
        // For refusals, usage and version only the result is compared.
        if (result != ParseResult::Run) continue;
        EXPECT_EQ(line.MaxOrder, c.MaxOrder) << shown;
        EXPECT_EQ(line.DictionarySize, c.DictionarySize) << shown;
        EXPECT_EQ(line.SourceNamed, c.Source != nullptr) << shown;
        // Keeps a null expectation out of the comparison; the flag above has already covered that
        // case.
        if (c.Source) {
            EXPECT_EQ(line.Source, c.Source) << shown;
        }
        EXPECT_EQ(line.DestinationNamed, c.Destination != nullptr) << shown;
        if (c.Destination) {
            EXPECT_EQ(line.Destination, c.Destination) << shown;
        }
    }
}

// The encoder takes an option such as /o5, but the decoder refuses it and keeps the argument as
// typed in Refused.
TEST(OptionsTest, DecoderTakesNoModelOptions) {
    const char* argv[] = {"unostr", "/o5"};
    CommandLine line;
    EXPECT_EQ(ParseCommandLine(2, argv, false, line), ParseResult::InvalidOption);
    EXPECT_EQ(line.Refused, "/o5");
}

TEST(OptionsTest, DecoderSwitches) {
    const char* argv[] = {"unostr", "/T", "/l", "/q", "in"};
    CommandLine line;
    // The count includes the program name: five entries for four arguments. The capital /T shows
    // that the decoder's switches ignore case as well.
    ASSERT_EQ(ParseCommandLine(5, argv, false, line), ParseResult::Run);
    EXPECT_TRUE(line.TestOnly && line.ListOnly && line.Quiet);
    EXPECT_EQ(line.Source, "in");
}

TEST(OptionsTest, FrameOptions) {
    const struct {
        bool Encoder;
        std::vector<const char*> Args;
        ParseResult Result;
        // Zero is what an option not given leaves behind. It cannot be mistaken for a request,
        // since /b0 and /j0 are refused.
        uint32_t BlockSize = 0;
        uint32_t Threads = 0;
    } cases[] = {
        {true, {}, ParseResult::Run},
        {true, {"/b1"}, ParseResult::Run, 1},
        {true, {"/b4095", "/j256"}, ParseResult::Run, 4095, 256},
        {true, {"/B8", "-J2"}, ParseResult::Run, 8, 2},
        {true, {"/b8", "/b2"}, ParseResult::Run, 2},
        {true, {"/b0"}, ParseResult::InvalidOption},
        {true, {"/b4096"}, ParseResult::InvalidOption},
        {true, {"/b"}, ParseResult::InvalidOption},
        {true, {"/b8k"}, ParseResult::InvalidOption},
        {true, {"/j0"}, ParseResult::InvalidOption},
        {true, {"/j257"}, ParseResult::InvalidOption},
        {false, {"/j3", "/t"}, ParseResult::Run, 0, 3},
        {false, {"/b8"}, ParseResult::InvalidOption}, // the file says the block size
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {c.Encoder ? "ostr" : "unostr"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        CommandLine line;
        const ParseResult result =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), c.Encoder, line);
        // Only the first argument is shown on failure, and the check for an empty list keeps
        // c.Args[0] from reading past its end.
        EXPECT_EQ(result, c.Result) << argv[0] << " " << (c.Args.empty() ? "" : c.Args[0]);
        if (result != ParseResult::Run) continue;
        EXPECT_EQ(line.BlockSize, c.BlockSize) << argv[0];
        EXPECT_EQ(line.Threads, c.Threads) << argv[0];
    }
}

// With both operands taken, /o5 no longer acts as an option: the order keeps its default, and both
// extra arguments land in Ignored in the order given.
TEST(OptionsTest, ArgumentsAfterTheDestinationAreKeptToBeNamed) {
    const char* argv[] = {"ostr", "in", "out", "/o5", "more"};
    CommandLine line;
    ASSERT_EQ(ParseCommandLine(5, argv, true, line), ParseResult::Run);
    EXPECT_EQ(line.MaxOrder, DefaultMaxOrder);
    EXPECT_EQ(line.Ignored, (std::vector<std::string>{"/o5", "more"}));
}

} // namespace
