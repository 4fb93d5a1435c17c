// ostr and unostr: banner, options, reading the source whole (or a block at a time, in frames),
// coding it, replacing the destination only after a complete write, and the time report. Status 0
// on success and after the usage text, 1 on every failure, each with a one-line message on the
// console and, where a file is to blame, a second line on standard error naming it and the system's
// reason.
#include "driver/Programs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "driver/Codec.h"
#include "driver/CodecFrames.h"
#include "driver/Files.h"
#include "driver/Options.h"
#include "driver/PageFiller.h"
#include "driver/Platform.h"
#include "driver/Process.h"
#include "model/Numeric.h"

#ifndef OSTR_VERSION
// A build may define OSTR_VERSION itself; it has to be a string literal, since --version prints it
// with %s.
#define OSTR_VERSION "unknown"
#endif

namespace ostr {

namespace {

// What differs between the two programs. Everything in this file that both share takes its names,
// defaults and rules from here, and Encoder also decides which options are accepted and on which
// side a terminal is refused.
struct ProgramText {
    const char* Name;
    const char* Banner;
    const char* const* Usage;
    const char* DefaultSource;
    const char* DefaultDestination;
    bool Encoder;
};

// Start prints the lines up to the null pointer, so that entry has to stay last. The ranges are
// written out by hand and must follow the limits that ParseCommandLine enforces.
const char* const EncoderUsage[] = {
    "Usage: ostr [options] [<source>] [<destination>]\n\n",
    "/?, /h - This text\n",
    "/o#    - Model order+1 selection (0..256)\n",
    "/m#    - Dictionary size in megabytes (0..4095)\n",
    "Source by default equals to book1, dest to book1.ari :)\n",
    "/b#    - Frames of # MiB (1..4095): any length, all cores, checksums\n",
    "/j#    - Threads for frames (1..256); by default the cores available, fewer where\n",
    "         their trie budgets and buffers would pass half of the physical memory\n",
    "/q     - Quiet: no console text but failures\n",
    "- as the source reads standard input, as the destination writes standard output\n",
    "--help, --version\n",
    nullptr,
};

// /o, /m and /b are absent because ParseCommandLine refuses them when it is not parsing for the
// encoder.
const char* const DecoderUsage[] = {
    "Usage: unostr [options] [<source>] [<destination>]\n\n",
    "/?, /h - This text\n",
    "The model order and dictionary size are read from the source.\n",
    "Source by default equals to book1.ari, dest to book1.out :)\n",
    "/t     - Test: decode and check, write nothing\n",
    "/l     - List the header, and a framed file's frames, without decoding\n",
    "/j#    - Threads for a framed file (1..256); by default the cores available, fewer\n",
    "         where their trie budgets and buffers would pass half of the physical memory\n",
    "/q     - Quiet: no console text but failures\n",
    "- as the source reads standard input, as the destination writes standard output\n",
    "--help, --version\n",
    nullptr,
};

const ProgramText EncoderText = {
    "ostr",       "Ostrane Demo v2.01, Encoder - context mixing over unbounded orders\n",
    EncoderUsage, "book1",
    "book1.ari",  true};
// The default source is the encoder's default destination, so running both programs without names
// takes book1 to book1.ari and then to book1.out, leaving book1 itself alone.
const ProgramText DecoderText = {
    "unostr",     "Ostrane Demo v2.01, Decoder - restores what the encoder wrote\n",
    DecoderUsage, "book1.ari",
    "book1.out",  false};

// Where the program's text goes: standard output, or standard error while the data does.
struct Console {
    // Set by Start before the first message; Fail, SourceFailure and CreateTheOutput dereference
    // it without a check.
    const ProgramText* Text = nullptr;
    FILE* Out = stdout;
    bool Quiet = false;
};

// For text that /q may suppress. Failures and the usage text go to console.Out directly and so
// appear even when quiet.
void Say(const Console& console, const char* text) {
    if (!console.Quiet) std::fputs(text, console.Out);
}

// Only for messages: "-" would tell the user little about which stream failed. The name passed to
// the file functions stays "-".
std::string Shown(const std::string& name, bool source) {
    if (name != StandardStreamName) return name;
    return source ? "standard input" : "standard output";
}

// The specified one-line message, and where a file is to blame, a line on standard error
// naming it and why.
int Fail(const Console& console, const char* message, const std::string& name = "",
         const char* reason = nullptr) {
    std::fputs(message, console.Out);
    // Flushed before the second line is written, so that the two appear in order when both streams
    // end at the same place; standard output may be buffered while standard error is not.
    std::fflush(console.Out);
    if (reason) std::fprintf(stderr, "%s: %s: %s\n", console.Text->Name, name.c_str(), reason);
    return 1;
}

// An error of 0 means there is no system reason to give; Fail then gets a null reason and leaves
// out the line on standard error.
int FailWithError(const Console& console, const char* message, const std::string& name, int error) {
    return Fail(console, message, name, error ? std::strerror(error) : nullptr);
}

CodecReport ReportFor(const Console& console) {
    CodecReport report;
    if (console.Quiet) return report;
    report.Console = console.Out;
    // Live progress is wanted only on a terminal, not in a file or pipe. The test is made on
    // console.Out, which is standard error when the data goes to standard output.
    report.LiveProgress = isatty(fileno(console.Out)) == 1;
    return report;
}

// The state of one run, owned by RunEncoder or RunDecoder and filled by Start. The classic paths
// load the source whole into data; the framed paths leave data empty and read through source as
// they go.
struct Run {
    Console console;
    CommandLine line;
    std::string SourceName;
    std::string DestinationName;
    SourceFile source;
    std::vector<uint8_t> data;
};

// Everything both programs do before reading the source. Returns -1 to go on, else the exit
// status.
int Start(const ProgramText& text, int argc, const char* const* argv, Run& run) {
    PrepareProcess();
    SetExtendedPrecisionMode();
    const ParseResult parsed = ParseCommandLine(argc, argv, text.Encoder, run.line);
    const CommandLine& line = run.line;
    run.SourceName = line.SourceNamed ? line.Source : text.DefaultSource;
    run.DestinationName = line.DestinationNamed ? line.Destination : text.DefaultDestination;
    run.console.Text = &text;
    // The encoder's parser never sets either flag, so this is false only for a decoder run with /t
    // or /l.
    const bool writesData = !line.TestOnly && !line.ListOnly;
    // Decided before the first Say, or the banner would end up in the data. "ostr book1 -" moves
    // the console to standard error, while "unostr /t book1.ari -" writes no data and keeps
    // standard output.
    if (parsed == ParseResult::Run && writesData && run.DestinationName == StandardStreamName)
        run.console.Out = stderr;
    // Holds only what was parsed before parsing stopped: "/q /?" shows the usage text without the
    // banner, "/? /q" shows both, because /q was never reached.
    run.console.Quiet = line.Quiet;
    Say(run.console, text.Banner);
    Say(run.console, "Use /? to get some help.\n");
    switch (parsed) {
    case ParseResult::Usage:
        for (const char* const* usageLine = text.Usage; *usageLine; ++usageLine)
            std::fputs(*usageLine, run.console.Out);
        // A status of 0 ends the run just as 1 does; the callers go on only when the value is
        // negative.
        return 0;
    case ParseResult::Version:
        std::printf("%s %s\n", text.Name, OSTR_VERSION);
        return 0;
    case ParseResult::InvalidOption:
        return Fail(run.console, "Invalid option!\n", line.Refused, "unknown option");
    case ParseResult::Run:
        break;
    }
    // These are remarks and not failures, so /q silences them and the run goes on. They go to
    // standard error in either case, clear of any data.
    if (!line.Quiet) {
        for (const std::string& extra : line.Ignored)
            std::fprintf(stderr, "%s: %s: extra argument ignored\n", text.Name, extra.c_str());
        if (!writesData && line.DestinationNamed)
            std::fprintf(stderr, "%s: %s: no destination is written with /t or /l\n", text.Name,
                         line.Destination.c_str());
    }
    return -1;
}

// Turns a ReadResult into messages and exit status 1, or into -1 for Ok so that the caller goes
// on. The system's reason is taken from run.source.Error, which has to be still that of the failed
// call.
int SourceFailure(const Run& run, ReadResult result) {
    const Console& console = run.console;
    const std::string shown = Shown(run.SourceName, true);
    switch (result) {
    case ReadResult::Ok:
        break;
    case ReadResult::OpenFailed:
        return FailWithError(console, "Failed to open file.\n", shown, run.source.Error);
    case ReadResult::Terminal:
        return Fail(console, "Failed to open file.\n", shown,
                    "compressed data is not read from a terminal");
    case ReadResult::ReadFailed:
        return FailWithError(console, "Failed to read file.\n", shown, run.source.Error);
    case ReadResult::TooLarge:
        // The result is the same but the limit is not: Encode sets MaxSourceLength on the
        // original, Decode sets MaxCompressedLength on the compressed file, so the wording follows
        // the program.
        if (console.Text->Encoder)
            return Fail(console, "Source too large: at most 4294967295 bytes can be compressed.\n",
                        shown, "larger than the compressed format can describe");
        return Fail(console, "Not a valid compressed file: larger than any compressed file.\n",
                    shown, "larger than any compressed file");
    case ReadResult::OutOfMemory:
        return Fail(console, "Not enough memory.\n", shown, "no memory to hold it");
    }
    return -1;
}

// Compressed data never comes from a terminal.
int OpenTheSource(Run& run, uint64_t limit) {
    const bool refuseTerminal = !run.console.Text->Encoder;
    return SourceFailure(run, OpenSource(run.SourceName, limit, refuseTerminal, run.source));
}

// Reads the source once the destination is known to be writable; on a failure the output is
// given up.
int ReadTheSource(Run& run, OutputFile& output) {
    const int failed = SourceFailure(run, ReadSource(run.source, run.data));
    // With /t or /l no output was ever created, and DiscardOutput is then given a default
    // OutputFile.
    if (failed >= 0) DiscardOutput(output);
    return failed;
}

// Needs the source open already, because the new file's mode is derived from the source's. On a
// failure it closes the source, so the caller has only to return the status.
int CreateTheOutput(Run& run, OutputFile& output) {
    const Console& console = run.console;
    const std::string shown = Shown(run.DestinationName, false);
    // A new file is never more readable than its source.
    const uint32_t newFileMode = run.source.Mode ? (run.source.Mode | 0600) : 0666;
    // A source mode of 0440 gives 0640, the owner's read and write being added so that the file
    // can be written; a Mode of 0 gives 0666.
    if (!CreateOutput(output, run.DestinationName, newFileMode)) {
        CloseSource(run.source);
        return FailWithError(console, "Failed to create output file.\n", shown, output.Error);
    }
    // Whether the output is a terminal is known only after CreateOutput, hence the discard. The
    // decoder may write to a terminal, since what it restores can be plain text.
    if (console.Text->Encoder && output.Terminal) {
        DiscardOutput(output);
        CloseSource(run.source);
        return Fail(console, "Failed to create output file.\n", shown,
                    "compressed data is not written to a terminal");
    }
    return -1;
}

// Returns the success status, so callers can end with it. The classic paths take `start` after the
// source is read and the framed ones before, so only framed times include reading. 1234 ms prints
// as 1.234s.
int ReportTime(const Run& run, uint64_t start) {
    if (!run.console.Quiet)
        std::fprintf(run.console.Out, "You'd just wasted %.3fs\n",
                     (WallClockMilliseconds() - start) / 1000.0);
    return 0;
}

// Commits before reporting, so the time covers the final write and no time is shown for a run
// whose output failed. Framed runs pass no bytes, as their sink has already written them.
int Finish(const Run& run, OutputFile& output, const uint8_t* result, size_t size, uint64_t start) {
    if (!CommitOutput(output, result, size))
        return FailWithError(run.console, "Failed to write output file.\n",
                             Shown(run.DestinationName, false), output.Error);
    return ReportTime(run, start);
}

// The framed codec's view of the source, with any bytes read ahead of it first.
struct SourceReader {
    SourceFile* Source = nullptr;
    const uint8_t* Ahead = nullptr;
    size_t AheadLeft = 0;
};

// Serves the bytes read ahead first and the file after them: with 20 bytes ahead and 100 asked
// for, 20 are copied and 80 are requested from the file. `got` is set only on success, while the
// bytes ahead are used up either way.
bool ReadFromSource(void* context, uint8_t* at, size_t size, size_t& got) {
    SourceReader& reader = *static_cast<SourceReader*>(context);
    const size_t early = std::min(size, reader.AheadLeft);
    // The encoder's reader has a null Ahead, and memcpy must not be given a null pointer even for
    // 0 bytes.
    if (early > 0) std::memcpy(at, reader.Ahead, early);
    reader.Ahead += early;
    reader.AheadLeft -= early;
    size_t rest = 0;
    if (ReadSourceBytes(*reader.Source, at + early, size - early, rest) != ReadResult::Ok)
        return false;
    got = early + rest;
    return true;
}

// Only the reader's address is kept, so the reader must outlive every use of the returned source.
// The same holds for the output in SinkOf.
ByteSource SourceOf(SourceReader& reader) {
    return ByteSource{&reader, ReadFromSource};
}

bool WriteToOutput(void* context, const uint8_t* at, size_t size) {
    return WriteOutput(*static_cast<OutputFile*>(context), at, size);
}

ByteSink SinkOf(OutputFile& output) {
    return ByteSink{&output, WriteToOutput};
}

// One page filler per thread, so that each model's pages are made resident ahead of it as for
// the classic stream.
struct ThreadMemory {
    // Allocated once and never resized: each provider holds the address of its filler, and a
    // filler, with its mutex and thread, cannot be moved. Destroying the array ends the threads
    // through ~PageFiller, so this object must outlive the codec call.
    std::unique_ptr<PageFiller[]> Fillers;
    std::vector<MemoryProvider> Providers;
    explicit ThreadMemory(uint32_t threads) : Fillers(new PageFiller[threads]) {
        for (uint32_t i = 0; i < threads; ++i) {
            // The result may be ignored: without a thread the provider still reserves and commits
            // memory, and its Prefault returns at once.
            StartPageFiller(Fillers[i]);
            Providers.push_back(PageFillerMemory(Fillers[i]));
        }
    }
};

// A count given with /j is used as it is, even beyond the cores or memory at hand. 0 means that
// none was given, since the parser refuses /j0.
uint32_t ThreadsFor(const Run& run, uint32_t dictionarySize, uint32_t blockSize) {
    if (run.line.Threads > 0) return run.line.Threads;
    return DefaultFrameThreads(AvailableCores(), PhysicalMemory(), dictionarySize, blockSize);
}

// A framed run's failure, in the programs' words; -1 when there is none.
int FramedFailure(const Run& run, OutputFile& output, const FramedResult& result) {
    const Console& console = run.console;
    // Discarded before anything is reported, so that no failed run leaves partial output in place.
    // Ok keeps the output for the caller to commit.
    if (result.Status != FramedStatus::Ok) DiscardOutput(output);
    switch (result.Status) {
    case FramedStatus::Ok:
        break;
    case FramedStatus::OutOfMemory:
        return Fail(console, "Not enough memory for the context tree.\n");
    case FramedStatus::ReadFailed:
        return FailWithError(console, "Failed to read file.\n", Shown(run.SourceName, true),
                             run.source.Error);
    case FramedStatus::WriteFailed:
        return FailWithError(console, "Failed to write output file.\n",
                             Shown(run.DestinationName, false), output.Error);
    case FramedStatus::TooLarge:
        return Fail(console, "Source too large: at most 4294967295 frames can be written.\n",
                    Shown(run.SourceName, true), "more frames than the format can count");
    case FramedStatus::BadData:
        // Written out here instead of through Fail, because the problem is part of the console
        // line as well as of the line on standard error.
        std::fprintf(console.Out, "Not a valid compressed file: %s.\n", result.Problem.c_str());
        std::fprintf(stderr, "%s: %s: %s\n", console.Text->Name,
                     Shown(run.SourceName, true).c_str(), result.Problem.c_str());
        return 1;
    }
    return -1;
}

// The source read a block at a time, whatever its length, and written as frames.
int EncodeFramed(Run& run) {
    if (const int early = OpenTheSource(run, UINT64_MAX); early >= 0) return early;
    OutputFile output;
    if (const int early = CreateTheOutput(run, output); early >= 0) return early;
    const uint64_t start = WallClockMilliseconds();
    FramedSettings settings;
    settings.MaxOrder = run.line.MaxOrder;
    settings.DictionarySize = run.line.DictionarySize;
    // MiB to bytes in 32-bit arithmetic: 4095 gives 4293918720, which fits, but 4096 would wrap to
    // 0, so the limit on /b cannot be raised without widening this.
    settings.BlockSize = run.line.BlockSize << 20;
    settings.Threads = ThreadsFor(run, settings.DictionarySize, settings.BlockSize);
    // Built with the same count as settings.Threads, since settings.Memory is a bare pointer to
    // one provider per thread and carries no length of its own.
    const ThreadMemory memory(settings.Threads);
    settings.Memory = memory.Providers.data();
    SourceReader reader{&run.source};
    const FramedResult result =
        EncodeFrames(SourceOf(reader), SinkOf(output), settings, ReportFor(run.console));
    // Closed whatever the outcome, before the result is examined; after this FramedFailure uses
    // only the Error kept in run.source.
    CloseSource(run.source);
    if (const int failed = FramedFailure(run, output, result); failed >= 0) return failed;
    return Finish(run, output, nullptr, 0, start);
}

// The classic path opens the source, creates the output and only then reads, so a destination that
// cannot be written is reported before time goes into reading a large source.
int Encode(Run& run) {
    if (run.line.BlockSize > 0) return EncodeFramed(run);
    if (const int early = OpenTheSource(run, MaxSourceLength); early >= 0) return early;
    OutputFile output;
    if (const int early = CreateTheOutput(run, output); early >= 0) return early;
    if (const int early = ReadTheSource(run, output); early >= 0) return early;
    const uint64_t start = WallClockMilliseconds();
    std::vector<uint8_t> result;
    const EncodeSettings settings{run.line.MaxOrder, run.line.DictionarySize};
    // Its destructor joins the thread on every way out, including a bad_alloc on its way to
    // Guarded. `memory` points at it and must not be used beyond it.
    PageFiller filler;
    StartPageFiller(filler);
    const MemoryProvider memory = PageFillerMemory(filler);
    // The cast relies on the limit given to OpenTheSource; a longer source would be cut to the low
    // 32 bits of its length.
    if (EncodeBuffer(run.data.data(), static_cast<uint32_t>(run.data.size()), settings,
                     ReportFor(run.console), result, memory) != CodecStatus::Ok) {
        DiscardOutput(output);
        return Fail(run.console, "Not enough memory for the context tree.\n");
    }
    return Finish(run, output, result.data(), result.size(), start);
}

int ListHeader(const Run& run) {
    StreamInfo info;
    const char* problem = "";
    if (ReadStreamInfo(run.data.data(), run.data.size(), info, problem) != CodecStatus::Ok) {
        std::fprintf(run.console.Out, "Not a valid compressed file: %s.\n", problem);
        return 1;
    }
    FILE* out = run.console.Out;
    std::fprintf(out, "Source length = %" PRIu32 "\n", info.Length);
    std::fprintf(out, "Model MaxOrder = %" PRIu32 "\n", info.MaxOrder);
    std::fprintf(out, "DictionarySize = %" PRIu32 "M\n", info.DictionarySize);
    std::fprintf(out, "Alphabet = %" PRIu32 " symbols\n", info.AlphabetSize);
    std::fprintf(out, "Compressed size = %zu\n", run.data.size());
    // An empty source has no ratio, and the division would be by zero. Otherwise 250 compressed
    // bytes for a length of 1000 give 2.000.
    if (info.Length > 0)
        std::fprintf(out, "Bits per byte = %.3f\n", 8.0 * run.data.size() / info.Length);
    return 0;
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later. End leaves the switch and takes the final return.
const char* KindName(FrameKind kind) {
    switch (kind) {
    case FrameKind::Coded123:
        return "coded over 123 symbols";
    case FrameKind::Coded256:
        return "coded over 256 symbols";
    case FrameKind::Stored:
        return "stored";
    case FrameKind::End:
        break;
    }
    return "end";
}

int ListFramed(Run& run, SourceReader& reader) {
    FrameListing listing;
    const FramedResult result = ListFrames(SourceOf(reader), listing);
    CloseSource(run.source);
    // Listing writes no file; this only fills the parameter through which FramedFailure discards
    // an output.
    OutputFile none;
    if (const int failed = FramedFailure(run, none, result); failed >= 0) return failed;
    FILE* out = run.console.Out;
    std::fprintf(out, "Model MaxOrder = %" PRIu32 "\n", listing.Header.MaxOrder);
    std::fprintf(out, "DictionarySize = %" PRIu32 "M\n", listing.Header.DictionarySize);
    std::fprintf(out, "Block size = %s\n", BlockSizeText(listing.Header.BlockSize).c_str());
    for (const FrameEntry& entry : listing.Frames)
        std::fprintf(
            out, "Frame %" PRIu32 " at offset %" PRIu64 ": %" PRIu32 " bytes in %" PRIu32 ", %s\n",
            entry.Record.Number, entry.Offset, entry.Record.BlockLength, entry.Record.PayloadLength,
            KindName(entry.Record.Kind));
    std::fprintf(out, "Frames = %" PRIu64 "\n", result.Frames);
    std::fprintf(out, "Stored frames = %" PRIu64 "\n", result.StoredFrames);
    std::fprintf(out, "Source length = %" PRIu64 "\n", result.SourceBytes);
    std::fprintf(out, "Compressed size = %" PRIu64 "\n", result.FramedBytes);
    if (result.SourceBytes > 0)
        std::fprintf(out, "Bits per byte = %.3f\n", 8.0 * result.FramedBytes / result.SourceBytes);
    return 0;
}

// A framed file, its header already read into `head`: decoded a frame at a time.
int DecodeFramed(Run& run, const uint8_t* head, size_t headSize) {
    // The header bytes already taken from the source are handed out again first, so the codec sees
    // the file from its first byte. `head` belongs to Decode, which is still running throughout.
    SourceReader reader{&run.source, head, headSize};
    if (run.line.ListOnly) return ListFramed(run, reader);
    OutputFile output;
    if (!run.line.TestOnly) {
        if (const int early = CreateTheOutput(run, output); early >= 0) return early;
    }
    const uint64_t start = WallClockMilliseconds();
    // The thread count follows from the header's settings; a header the decoder will refuse
    // needs one thread to be refused.
    FramedHeader header;
    const char* problem = nullptr;
    // The size is tested first because a file that ends inside its header leaves the rest of
    // `head` unset. The problem found here is not printed: DecodeFrames meets the same bytes and
    // reports on them.
    const bool known = headSize == FramedHeaderSize && ReadFramedHeader(head, header, problem);
    FramedSettings settings;
    settings.Threads = known ? ThreadsFor(run, header.DictionarySize, header.BlockSize) : 1;
    const ThreadMemory memory(settings.Threads);
    settings.Memory = memory.Providers.data();
    const ByteSink sink = SinkOf(output);
    // A null sink is what makes this a test. The output was not created in that case, so /t also
    // returns before Finish, which would commit it.
    const FramedResult result = DecodeFrames(SourceOf(reader), run.line.TestOnly ? nullptr : &sink,
                                             settings, ReportFor(run.console));
    CloseSource(run.source);
    if (const int failed = FramedFailure(run, output, result); failed >= 0) return failed;
    if (run.line.TestOnly) return ReportTime(run, start);
    return Finish(run, output, nullptr, 0, start);
}

// Tells the two formats apart by reading just the length of the magic. Standard input cannot be
// rewound, so the bytes read are carried along: to DecodeFramed in `head`, or to the classic path
// at the front of run.data.
int Decode(Run& run) {
    // A classic file's length is bounded once it is known not to be a framed one.
    if (const int early = OpenTheSource(run, UINT64_MAX); early >= 0) return early;
    uint8_t head[FramedHeaderSize];
    size_t headSize = 0;
    if (ReadSourceBytes(run.source, head, sizeof FramedMagic, headSize) != ReadResult::Ok) {
        CloseSource(run.source);
        return SourceFailure(run, ReadResult::ReadFailed);
    }
    if (HasFramedMagic(head, headSize)) {
        size_t rest = 0;
        // Continues behind the magic up to the full header. A short read is no failure here; the
        // sum passed on tells DecodeFramed how many bytes are set.
        if (ReadSourceBytes(run.source, head + headSize, FramedHeaderSize - headSize, rest) !=
            ReadResult::Ok) {
            CloseSource(run.source);
            return SourceFailure(run, ReadResult::ReadFailed);
        }
        return DecodeFramed(run, head, headSize + rest);
    }
    // The start of the file goes in first, so ReadTheSource has to add the remainder behind it;
    // replacing the contents would lose the header.
    run.data.assign(head, head + headSize);
    if (const int early = SourceFailure(run, LimitSource(run.source, MaxCompressedLength));
        early >= 0)
        return early;
    OutputFile output;
    if (!run.line.TestOnly && !run.line.ListOnly) {
        if (const int early = CreateTheOutput(run, output); early >= 0) return early;
    }
    if (const int early = ReadTheSource(run, output); early >= 0) return early;
    // Listing needs the whole file in memory although only the header is parsed, since ListHeader
    // takes the compressed size from run.data.
    if (run.line.ListOnly) return ListHeader(run);
    const uint64_t start = WallClockMilliseconds();
    PageFiller filler;
    StartPageFiller(filler);
    const MemoryProvider memory = PageFillerMemory(filler);
    DecodedOutput result;
    const char* problem = "";
    switch (DecodeInto(run.data.data(), run.data.size(), ReportFor(run.console), result, problem,
                       memory)) {
    case CodecStatus::Ok:
        break;
    case CodecStatus::OutOfMemory:
    case CodecStatus::Cancelled: // the programs never cancel
        DiscardOutput(output);
        return Fail(run.console, "Not enough memory for the context tree.\n");
    case CodecStatus::BadData:
        DiscardOutput(output);
        std::fprintf(run.console.Out, "Not a valid compressed file: %s.\n", problem);
        std::fprintf(stderr, "%s: %s: %s\n", run.console.Text->Name,
                     Shown(run.SourceName, true).c_str(), problem);
        return 1;
    }
    if (run.line.TestOnly) {
        EndDecodedOutput(result);
        return ReportTime(run, start);
    }
    const int status = Finish(run, output, result.Bytes, result.Length, start);
    // Comes after Finish, which still reads result.Bytes, and runs whether or not the commit
    // succeeded.
    EndDecodedOutput(result);
    return status;
}

// A buffer that cannot be had anywhere else ends the run like every other failure; leaving
// through the return also removes a temporary output file.
int Guarded(int (*program)(Run&), Run& run) {
    try {
        return program(run);
    } catch (const std::bad_alloc&) {
        // Unwinding has by now destroyed the program's locals, its output and page fillers among
        // them, so their memory is released before the message is written. `run` belongs to the
        // caller and is still whole.
        return Fail(run.console, "Not enough memory.\n");
    }
}

} // namespace

int RunEncoder(int argc, const char* const* argv) {
    Run run;
    // Usage and version end here with status 0 and a refused option with 1; only -1 leads on to
    // the coding.
    if (const int early = Start(EncoderText, argc, argv, run); early >= 0) return early;
    return Guarded(Encode, run);
}

int RunDecoder(int argc, const char* const* argv) {
    Run run;
    if (const int early = Start(DecoderText, argc, argv, run); early >= 0) return early;
    return Guarded(Decode, run);
}

} // namespace ostr
