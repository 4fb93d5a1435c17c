// The encode and decode loops, side by side: the same model calls in the same order; only the
// coding step differs. Console text is printed here, in the programs' words.
#include "driver/Codec.h"

#include <algorithm>
#include <new>

#include "coder/FileLayout.h"
#include "coder/RangeCoder.h"
#include "coder/RangeDecoder.h"
#include "coder/RangeEncoder.h"
#include "model/Model.h"
#include "predict/Prediction.h"

namespace ostr {

namespace {

// Called from StartRun once the model exists, so a run refused its node memory prints no settings.
void PrintSettings(const CodecReport& report, uint32_t maxOrder, uint32_t dictionarySize) {
    if (!report.Console) return;
    std::fprintf(report.Console, "Tree Node size = %i\n", static_cast<int>(TreeNodeSize));
    std::fprintf(report.Console, "Model MaxOrder = %i\n", static_cast<int>(maxOrder));
    std::fprintf(report.Console, "DictionarySize = %iM\n", static_cast<int>(dictionarySize));
}

// One run of either direction: the model, and whether the console's progress line is open.
struct CodecRun {
    // Null until StartRun succeeds. EndRun passes it to EndByteModel either way, for example after
    // a header that ReadStreamInfo refused.
    ByteModel* Model = nullptr;
    bool LineOpen = false; // a progress line is on the console without its newline
};

// Bytes in, bytes out, node memory, and the orders the last update chose (before the clamp).
void PrintProgressLine(const CodecReport& report, const CodecRun& run, uint64_t outBytes) {
    const ModelProgress progress = ProgressOf(*run.Model);
    std::fprintf(report.Console, "\rInp=%u Out=%llu M%u O%u    ", progress.Position,
                 static_cast<unsigned long long>(outBytes), progress.NodeBytes,
                 progress.ActiveOrders);
    std::fflush(report.Console);
}

// The progress line where the console takes it live, and the caller's progress call: false
// when the caller cancels.
bool ReportProgress(const CodecReport& report, CodecRun& run, uint64_t done, uint64_t total,
                    uint64_t outBytes) {
    // The carriage return that starts the line makes each report overwrite the one before, so the
    // line stays open until FinishProgress or EndRun adds its newline.
    if (report.Console && report.LiveProgress) {
        PrintProgressLine(report, run, outBytes);
        run.LineOpen = true;
    }
    // Without a callback the run can't be cancelled.
    return !report.Progress || report.Progress(report.ProgressContext, done, total);
}

// Prints the closing totals even when LiveProgress is off. Encode calls it before the flush, so
// its Out lacks the last eight bytes; Decode passes the coded bytes consumed, which include the
// eight that StartDecoder reads ahead.
void FinishProgress(const CodecReport& report, CodecRun& run, uint64_t outBytes) {
    if (!report.Console) return;
    PrintProgressLine(report, run, outBytes);
    std::fprintf(report.Console, "\n");
    run.LineOpen = false;
}

// Both loops call this after the coding step and before LearnByte, so Position and ActiveOrders
// still belong to the prediction just used, and encoding and decoding the same stream give the
// same trace.
void TraceSymbol(const CodecReport& report, const CodecRun& run, uint32_t symbol, uint32_t cumLow,
                 const SymbolFrequencies& frequencies) {
    const ModelProgress progress = ProgressOf(*run.Model);
    std::fprintf(report.Trace, "%u %u %u %u %u %u\n", progress.Position, symbol, cumLow,
                 frequencies.Freq[symbol], frequencies.Total, progress.ActiveOrders);
}

// One byte at or above the limit decides for the whole stream: 122 keeps the small alphabet, 123
// needs the full one. Empty input keeps the small one.
bool NeedsFullAlphabet(const uint8_t* input, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        if (input[i] >= ClassicAlphabetSize) return true;
    return false;
}

// Encode passes its whole input as history, Decode the output buffer it is still filling. The
// model may therefore depend only on bytes before the current position, or the two directions
// would predict differently.
bool StartRun(CodecRun& run, const ByteModelSettings& settings, const uint8_t* history,
              const MemoryProvider& memory, const CodecReport& report) {
    run.Model = StartByteModel(settings, history, memory);
    if (run.Model == nullptr) return false;
    PrintSettings(report, settings.MaxOrder, settings.DictionarySize);
    return true;
}

// Every way out of a run: the progress line closed and the model ended.
CodecStatus EndRun(CodecRun& run, const CodecReport& report, CodecStatus status) {
    // LineOpen is set only where Console is non-null, so the stream needs no test of its own here.
    if (run.LineOpen) std::fprintf(report.Console, "\n");
    run.LineOpen = false;
    EndByteModel(run.Model);
    run.Model = nullptr;
    return status;
}

CodecStatus Encode(CodecRun& run, const uint8_t* input, uint32_t length,
                   const EncodeSettings& settings, const CodecReport& report,
                   const MemoryProvider& memory, CodedOutput& out) {
    const bool full = NeedsFullAlphabet(input, length);
    const uint32_t alphabet = full ? FullAlphabetSize : ClassicAlphabetSize;
    uint8_t header[HeaderSize];
    // The alphabet shares a word with the order: order 16 with the full alphabet is stored as
    // 0x80000010.
    WriteHeader(header, CompressedHeader{length, settings.MaxOrder | (full ? FullAlphabetFlag : 0),
                                         settings.DictionarySize});
    // A refusal here is not tested at once: Refused is copied into the encoder with the window,
    // and shows at position 0 or, for empty input, in the final status.
    PutCodedBytes(out, header, HeaderSize);
    if (!StartRun(run, {settings.MaxOrder, settings.DictionarySize, alphabet, length}, input,
                  memory, report))
        return CodecStatus::OutOfMemory;
    RangeEncoder encoder;
    // The encoder works on its own copy of the window, so `out` does not follow the bytes written
    // from here until it is assigned back after the flush.
    StartEncoder(encoder, out);

    for (uint32_t pos = 0; pos < length; ++pos) {
        // Runs at position 0 and then every 1024 bytes. A refused output can wait for this poll
        // because the encoder merely drops the bytes that follow.
        if ((pos & 1023) == 0) {
            if (encoder.Out.Refused) return CodecStatus::OutOfMemory;
            if (!ReportProgress(report, run, pos, length, CodedSize(encoder.Out)))
                return CodecStatus::Cancelled;
        }
        const SymbolFrequencies frequencies = PredictByte(*run.Model);
        const uint32_t symbol = input[pos];
        const uint32_t cumLow = CumulativeFrequency(frequencies, symbol);
        EncodeSymbol(encoder, cumLow, frequencies.Freq[symbol], frequencies.Total);
        if (report.Trace) TraceSymbol(report, run, symbol, cumLow, frequencies);
        // Learning comes after coding because the decoder knows the byte only once it is decoded;
        // learning earlier would give the two sides different frequencies.
        LearnByte(*run.Model, symbol);
        if (MemoryRefused(*run.Model)) return CodecStatus::OutOfMemory;
    }
    FinishProgress(report, run, CodedSize(encoder.Out));
    FlushEncoder(encoder);
    // Taken back only after the flush, since Grow may have moved the window and the last eight
    // bytes may still be refused.
    out = encoder.Out;
    return out.Refused ? CodecStatus::OutOfMemory : CodecStatus::Ok;
}

CodecStatus Decode(CodecRun& run, const uint8_t* data, size_t size, const CodecReport& report,
                   const MemoryProvider& memory, DecodedOutput& out, const char*& problem) {
    StreamInfo info;
    // Comes before any allocation, so a length the data cannot hold never sizes the output buffer.
    if (ReadStreamInfo(data, size, info, problem) != CodecStatus::Ok) return CodecStatus::BadData;
    // The output buffer must be started first, because its address is handed to the model as the
    // history.
    if (!StartDecodedOutput(out, info.Length, memory) ||
        !StartRun(run, {info.MaxOrder, info.DictionarySize, info.AlphabetSize, info.Length},
                  out.Bytes, memory, report))
        return CodecStatus::OutOfMemory;
    RangeDecoder decoder;
    StartDecoder(decoder, data + HeaderSize, size - HeaderSize);

    for (uint32_t pos = 0; pos < info.Length; ++pos) {
        if ((pos & 1023) == 0 && !ReportProgress(report, run, pos, info.Length, decoder.In - data))
            return CodecStatus::Cancelled;
        const SymbolFrequencies frequencies = PredictByte(*run.Model);
        uint32_t cumLow = 0;
        // On corrupt data DecodeTarget returns the total, which lies in no symbol's cell.
        // FindSymbol must still give a valid index into Freq, as the loop tests Corrupt only after
        // DecodeSymbol.
        const uint32_t symbol =
            FindSymbol(frequencies, DecodeTarget(decoder, frequencies.Total), cumLow);
        DecodeSymbol(decoder, cumLow, frequencies.Freq[symbol], frequencies.Total);
        // Leaves the loop instead of returning, so the totals are printed and the reason is chosen
        // below. The bad symbol is neither stored nor learned.
        if (decoder.Corrupt) break;
        if (report.Trace) TraceSymbol(report, run, symbol, cumLow, frequencies);
        // Stored before LearnByte, so the history already holds the byte when the model learns it,
        // as it does in encoding.
        if (!AppendDecodedByte(out, static_cast<uint8_t>(symbol))) return CodecStatus::OutOfMemory;
        LearnByte(*run.Model, symbol);
        if (MemoryRefused(*run.Model)) return CodecStatus::OutOfMemory;
    }
    FinishProgress(report, run, decoder.In - data);
    // RanOut is tested first because running out sets Corrupt as well. A stream of length 0 skips
    // the loop and still has to pass the last two tests: exactly eight bytes after the header, all
    // zero, since Low never moved from 0.
    if (decoder.RanOut)
        problem = "data ends before the last byte";
    else if (decoder.Corrupt)
        problem = "corrupt data";
    else if (!AllDataUsed(decoder))
        problem = "data left over after the end";
    else if (!FlushMatches(decoder))
        problem = "final coder state does not match: corrupt data";
    else
        return CodecStatus::Ok;
    return CodecStatus::BadData;
}

// Runs one direction's body; a buffer refused anywhere in it ends the run like any other
// failure, and every way out ends the model.
template <typename Body> CodecStatus RunToTheEnd(const CodecReport& report, Body body) {
    // Declared outside the try block so that EndRun can still reach the model after an exception,
    // such as the one a vector window's growth throws.
    CodecRun run;
    CodecStatus status;
    try {
        status = body(run);
    } catch (const std::bad_alloc&) {
        status = CodecStatus::OutOfMemory;
    }
    return EndRun(run, report, status);
}

} // namespace

CodecStatus EncodeInto(const uint8_t* input, uint32_t length, const EncodeSettings& settings,
                       const CodecReport& report, CodedOutput& out, const MemoryProvider& memory) {
    return RunToTheEnd(report, [&](CodecRun& run) {
        return Encode(run, input, length, settings, report, memory, out);
    });
}

uint64_t MaxDecodableLength(size_t size, uint32_t alphabetSize) {
    // Also keeps the unsigned subtraction below from wrapping: the smallest stream is 12 + 8 = 20
    // bytes.
    if (size < HeaderSize + FlushBytes) return 0;
    // A coded byte narrows the range by a factor of at most f / total, where f <= S + 1 for
    // the quantiser's scale S and every other cell holds at least 1: at least
    // log2(1 + (A - 1) / (S + 1)) bits, which exceeds (A - 1) / (S + A). The range starts below
    // 2^32 and gains 8 bits per byte.
    const uint64_t bits = 32 + 8 * static_cast<uint64_t>(size - HeaderSize - FlushBytes);
    // Divides the available bits by the least cost of a symbol, multiplying first to keep the
    // fraction. For 120 bytes and 123 symbols, bits is 32 + 8 x 100 = 832 and the limit is 832 x
    // (FrequencyScale + 123) / 122, rounded down.
    return bits * (FrequencyScale + alphabetSize) / (alphabetSize - 1);
}

// The fields of `info` are filled before they are checked, so they hold refused values after a
// range failure and count only when the result is Ok.
CodecStatus ReadStreamInfo(const uint8_t* data, size_t size, StreamInfo& info,
                           const char*& problem) {
    if (size < HeaderSize + FlushBytes) {
        problem = "too short to be a compressed file";
        return CodecStatus::BadData;
    }
    const CompressedHeader header = ReadHeader(data);
    const bool full = (header.MaxOrderWord & FullAlphabetFlag) != 0;
    info.Length = header.Length;
    // The flag has to be cleared before the limit test, or every full-alphabet stream would exceed
    // it.
    info.MaxOrder = header.MaxOrderWord & ~FullAlphabetFlag;
    info.DictionarySize = header.DictionarySize;
    info.AlphabetSize = full ? FullAlphabetSize : ClassicAlphabetSize;
    if (info.MaxOrder > MaxOrderLimit) {
        problem = "model order out of range";
        return CodecStatus::BadData;
    }
    if (info.DictionarySize > DictionarySizeLimit) {
        problem = "dictionary size out of range";
        return CodecStatus::BadData;
    }
    if (info.Length > MaxDecodableLength(size, info.AlphabetSize)) {
        problem = "length larger than the data can hold";
        return CodecStatus::BadData;
    }
    return CodecStatus::Ok;
}

CodecStatus DecodeInto(const uint8_t* data, size_t size, const CodecReport& report,
                       DecodedOutput& out, const char*& problem, const MemoryProvider& memory) {
    const CodecStatus status = RunToTheEnd(report, [&](CodecRun& run) {
        return Decode(run, data, size, report, memory, out, problem);
    });
    // No partial output survives a failure. This also runs when the header was refused before the
    // output was started, so `out` must come in initialised.
    if (status != CodecStatus::Ok) EndDecodedOutput(out);
    return status;
}

CodecStatus DecodeBuffer(const uint8_t* data, size_t size, const CodecReport& report,
                         std::vector<uint8_t>& out, std::string& problem) {
    DecodedOutput decoded;
    const char* why = "";
    const CodecStatus status = DecodeInto(data, size, report, decoded, why);
    // Copying can fail even after a good decode; the status then becomes OutOfMemory, and the
    // decoded buffer is released on this path too.
    try {
        problem = why;
        out.assign(decoded.Bytes, decoded.Bytes + decoded.Length);
    } catch (const std::bad_alloc&) {
        EndDecodedOutput(decoded);
        return CodecStatus::OutOfMemory;
    }
    EndDecodedOutput(decoded);
    return status;
}

} // namespace ostr
