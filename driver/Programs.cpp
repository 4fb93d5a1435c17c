// ostr and unostr: banner, options, reading the source whole, coding it, replacing the
// destination only after a complete write, and the time report. Status 0 on success and after
// the usage text, 1 on every failure, each with a one-line message on standard output.
#include "driver/Programs.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "driver/Codec.h"
#include "driver/Files.h"
#include "driver/Options.h"
#include "driver/Platform.h"
#include "model/Numeric.h"

namespace {

struct ProgramText {
    const char* Banner;
    const char* const* Usage;
    const char* DefaultSource;
    const char* DefaultDestination;
    bool ModelOptions;
};

const char* const EncoderUsage[] = {
    "Usage: ostr [options] [<source>] [<destination>]\n\n",
    "/?, /h - This text\n",
    "/o#    - Model order+1 selection (0..65536)\n",
    "/m#    - Dictionary size in megabytes (0..4095)\n",
    "Source by default equals to book1, dest to book1.ari :)\n",
    nullptr,
};

const char* const DecoderUsage[] = {
    "Usage: unostr [options] [<source>] [<destination>]\n\n",
    "/?, /h - This text\n",
    "The model order and dictionary size are read from the source.\n",
    "Source by default equals to book1.ari, dest to book1.out :)\n",
    nullptr,
};

const ProgramText EncoderText = {
    "Ostrane Demo v2.01, Encoder - context mixing over unbounded orders\n", EncoderUsage, "book1",
    "book1.ari", true};
const ProgramText DecoderText = {"Ostrane Demo v2.01, Decoder - restores what the encoder wrote\n",
                                 DecoderUsage, "book1.ari", "book1.out", false};

int Fail(const char* message) {
    std::printf("%s", message);
    return 1;
}

// A buffer or table that cannot be had ends the run with a message and status 1, like every
// other failure; exit() also removes a temporary output file.
[[noreturn]] void OutOfMemory() {
    std::printf("Not enough memory.\n");
    std::fflush(stdout);
    std::exit(1);
}

// Everything both programs do before coding. Returns -1 to go on, else the exit status.
int Prepare(const ProgramText& text, int argc, const char* const* argv, CommandLine& line,
            std::vector<uint8_t>& source, OutputFile& output) {
    SetExtendedPrecisionMode();
    std::set_new_handler(OutOfMemory);
    std::printf("%s", text.Banner);
    std::printf("Use /? to get some help.\n");
    switch (ParseCommandLine(argc, argv, text.ModelOptions, line)) {
    case ParseResult::Usage:
        for (const char* const* usageLine = text.Usage; *usageLine; ++usageLine)
            std::printf("%s", *usageLine);
        return 0;
    case ParseResult::InvalidOption:
        return Fail("Invalid option!\n");
    case ParseResult::Run:
        break;
    }
    const std::string sourceName = line.SourceNamed ? line.Source : text.DefaultSource;
    const std::string destinationName =
        line.DestinationNamed ? line.Destination : text.DefaultDestination;
    switch (ReadWholeFile(sourceName, source)) {
    case ReadResult::OpenFailed:
        return Fail("Failed to open file.\n");
    case ReadResult::ReadFailed:
        return Fail("Failed to read file.\n");
    case ReadResult::Ok:
        break;
    }
    if (!CreateOutput(output, destinationName)) return Fail("Failed to create output file.\n");
    return -1;
}

int Finish(OutputFile& output, const std::vector<uint8_t>& result, uint64_t start) {
    if (!CommitOutput(output, result.data(), result.size()))
        return Fail("Failed to write output file.\n");
    std::printf("You'd just wasted %.3fs\n", (WallClockMilliseconds() - start) / 1000.0);
    return 0;
}

} // namespace

int RunEncoder(int argc, const char* const* argv) {
    CommandLine line;
    std::vector<uint8_t> source;
    OutputFile output;
    const int early = Prepare(EncoderText, argc, argv, line, source, output);
    if (early >= 0) return early;
    if (source.size() > MaxSourceLength) {
        DiscardOutput(output);
        return Fail("Source too large: at most 4294967295 bytes can be compressed.\n");
    }
    const uint64_t start = WallClockMilliseconds();
    std::vector<uint8_t> result;
    const EncodeSettings settings{line.MaxOrder, line.DictionarySize};
    if (EncodeBuffer(source.data(), static_cast<uint32_t>(source.size()), settings,
                     CodecReport{stdout}, result) != CodecStatus::Ok) {
        DiscardOutput(output);
        return Fail("Not enough memory for the context tree.\n");
    }
    return Finish(output, result, start);
}

int RunDecoder(int argc, const char* const* argv) {
    CommandLine line;
    std::vector<uint8_t> source;
    OutputFile output;
    const int early = Prepare(DecoderText, argc, argv, line, source, output);
    if (early >= 0) return early;
    const uint64_t start = WallClockMilliseconds();
    std::vector<uint8_t> result;
    std::string problem;
    switch (DecodeBuffer(source.data(), source.size(), CodecReport{stdout}, result, problem)) {
    case CodecStatus::Ok:
        break;
    case CodecStatus::OutOfMemory:
        DiscardOutput(output);
        return Fail("Not enough memory for the context tree.\n");
    case CodecStatus::BadData:
        DiscardOutput(output);
        std::printf("Not a valid compressed file: %s.\n", problem.c_str());
        return 1;
    }
    return Finish(output, result, start);
}
