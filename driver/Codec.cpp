// The encode and decode loops, side by side: the same model and prediction calls in the same
// order; only the coding step differs. Console text is printed here, in the programs' words.
#include "driver/Codec.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "coder/FileLayout.h"
#include "coder/RangeCoder.h"
#include "coder/RangeDecoder.h"
#include "coder/RangeEncoder.h"
#include "model/Model.h"
#include "predict/Predict.h"

static void PrintSettings(const CodecReport& report, uint32_t maxOrder, uint32_t dictionarySize) {
    if (!report.Console) return;
    std::fprintf(report.Console, "Tree Node size = %i\n", static_cast<int>(TreeNodeSize));
    std::fprintf(report.Console, "Model MaxOrder = %i\n", static_cast<int>(maxOrder));
    std::fprintf(report.Console, "DictionarySize = %iM\n", static_cast<int>(dictionarySize));
}

// Bytes in, bytes out, node memory, and the orders the last update chose (before the clamp).
static void PrintProgressLine(const CodecReport& report, const Model& model, uint64_t outBytes) {
    std::fprintf(report.Console, "\rInp=%u Out=%llu M%u O%u    ", model.InputPos,
                 static_cast<unsigned long long>(outBytes), model.Pool.NodeCount * TreeNodeSize,
                 model.ActiveOrders);
    std::fflush(report.Console);
}

// The model's state for one run, shared by both directions.
struct CodecRun {
    Model model;
    Predictor predictor;
    bool Started = false;  // the model is made, and EndModel is owed
    bool LineOpen = false; // a progress line is on the console without its newline
};

static void PrintProgress(const CodecReport& report, CodecRun& run, uint64_t outBytes) {
    if (!report.Console || !report.LiveProgress) return;
    PrintProgressLine(report, run.model, outBytes);
    run.LineOpen = true;
}

static void FinishProgress(const CodecReport& report, CodecRun& run, uint64_t outBytes) {
    if (!report.Console) return;
    PrintProgressLine(report, run.model, outBytes);
    std::fprintf(report.Console, "\n");
    run.LineOpen = false;
}

static void TraceSymbol(const CodecReport& report, const Model& model, uint32_t symbol,
                        uint32_t cumLow, const Predictor& predictor) {
    std::fprintf(report.Trace, "%u %u %u %u %u %u\n", model.InputPos, symbol, cumLow,
                 predictor.FreqTable[symbol], predictor.Total, model.ActiveOrders);
}

static bool NeedsFullAlphabet(const uint8_t* input, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        if (input[i] >= ClassicAlphabetSize) return true;
    return false;
}

static bool StartRun(CodecRun& run, const uint8_t* history, uint32_t maxOrder,
                     uint32_t dictionarySize, uint32_t alphabetSize, const CodecReport& report) {
    run.Started = true;
    if (!InitModel(run.model, history, maxOrder, dictionarySize, alphabetSize)) return false;
    InitPredictor(run.predictor, alphabetSize);
    PrintSettings(report, maxOrder, dictionarySize);
    ResetContexts(run.model);
    return true;
}

// Memory refused part-way: the progress line is closed and the model ended, as on any other
// way out.
static CodecStatus AbandonRun(CodecRun& run, const CodecReport& report) {
    if (run.LineOpen) std::fprintf(report.Console, "\n");
    run.LineOpen = false;
    if (run.Started) EndModel(run.model);
    run.Started = false;
    return CodecStatus::OutOfMemory;
}

static CodecStatus Encode(CodecRun& run, const uint8_t* input, uint32_t length,
                          const EncodeSettings& settings, const CodecReport& report,
                          std::vector<uint8_t>& out) {
    const bool full = NeedsFullAlphabet(input, length);
    const uint32_t alphabet = full ? FullAlphabetSize : ClassicAlphabetSize;
    out.clear();
    out.reserve(HeaderSize + length / 2 + FlushBytes + 64);
    out.resize(HeaderSize);
    WriteHeader(out.data(),
                CompressedHeader{length, settings.MaxOrder | (full ? FullAlphabetFlag : 0),
                                 settings.DictionarySize});

    if (!StartRun(run, input, settings.MaxOrder, settings.DictionarySize, alphabet, report))
        return AbandonRun(run, report);
    Model& model = run.model;
    Predictor& predictor = run.predictor;
    RangeEncoder encoder;
    StartEncoder(encoder, out);

    for (uint32_t pos = 0; pos < length; ++pos) {
        if ((pos & 1023) == 0) PrintProgress(report, run, out.size());
        ExpandDeferred(model);
        ClampActiveOrders(model);
        PredictFrequencies(predictor, model);

        const uint32_t symbol = input[pos];
        const uint32_t cumLow = CumulativeFrequency(predictor, symbol);
        EncodeSymbol(encoder, cumLow, predictor.FreqTable[symbol], predictor.Total);
        if (report.Trace) TraceSymbol(report, model, symbol, cumLow, predictor);

        model.InputPos = pos + 1;
        UpdateStatistics(predictor, model, symbol);
        ContextUpdate(model, symbol);
        if (ModelMemoryRefused(model)) return AbandonRun(run, report);
    }
    FinishProgress(report, run, out.size());
    FlushEncoder(encoder);
    EndModel(model);
    return CodecStatus::Ok;
}

CodecStatus EncodeBuffer(const uint8_t* input, uint32_t length, const EncodeSettings& settings,
                         const CodecReport& report, std::vector<uint8_t>& out) {
    CodecRun run;
    try {
        return Encode(run, input, length, settings, report, out);
    } catch (const std::bad_alloc&) {
        return AbandonRun(run, report);
    }
}

constexpr uint64_t InitialDecodeCapacity = 1 << 20;

// Walks the cumulative frequencies up to the cell that holds `target`.
static uint32_t FindSymbol(const Predictor& predictor, uint32_t target, uint32_t& cumLow) {
    const uint32_t* const freq = predictor.FreqTable;
    uint32_t sum = 0;
    uint32_t symbol = 0;
    const uint32_t last = predictor.AlphabetSize - 1;
    // Four cells at a time while all four lie below the target, then one at a time.
    while (symbol + 4 <= last) {
        const uint32_t four = freq[symbol] + freq[symbol + 1] + freq[symbol + 2] + freq[symbol + 3];
        if (sum + four > target) break;
        sum += four;
        symbol += 4;
    }
    while (symbol < last && sum + freq[symbol] <= target)
        sum += freq[symbol++];
    cumLow = sum;
    return symbol;
}

uint64_t MaxDecodableLength(size_t size, uint32_t alphabetSize) {
    if (size < HeaderSize + FlushBytes) return 0;
    // A coded byte narrows the range by a factor of at most f / total, where f <= 2^22 + 1 and
    // every other cell holds at least 1: at least log2(1 + (A - 1) / (2^22 + 1)) bits, which
    // exceeds (A - 1) / (2^22 + A). The range starts below 2^32 and gains 8 bits per byte.
    const uint64_t bits = 32 + 8 * static_cast<uint64_t>(size - HeaderSize - FlushBytes);
    return bits * ((1u << 22) + alphabetSize) / (alphabetSize - 1);
}

CodecStatus ReadStreamInfo(const uint8_t* data, size_t size, StreamInfo& info,
                           std::string& problem) {
    if (size < HeaderSize + FlushBytes) {
        problem = "too short to be a compressed file";
        return CodecStatus::BadData;
    }
    const CompressedHeader header = ReadHeader(data);
    const bool full = (header.MaxOrderWord & FullAlphabetFlag) != 0;
    info.Length = header.Length;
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

static CodecStatus Decode(CodecRun& run, const uint8_t* data, size_t size,
                          const CodecReport& report, std::vector<uint8_t>& out,
                          std::string& problem) {
    out.clear();
    StreamInfo info;
    if (ReadStreamInfo(data, size, info, problem) != CodecStatus::Ok) return CodecStatus::BadData;
    const uint32_t maxOrder = info.MaxOrder;
    const uint32_t alphabet = info.AlphabetSize;
    const uint32_t length = info.Length;
    // The output grows as it is decoded, so a length that only corrupt data would claim
    // costs memory only as far as the data really decodes.
    out.resize(static_cast<size_t>(std::min<uint64_t>(length, InitialDecodeCapacity + 64 * size)));

    if (!StartRun(run, out.data(), maxOrder, info.DictionarySize, alphabet, report))
        return AbandonRun(run, report);
    Model& model = run.model;
    Predictor& predictor = run.predictor;
    RangeDecoder decoder;
    StartDecoder(decoder, data + HeaderSize, size - HeaderSize);

    for (uint32_t pos = 0; pos < length; ++pos) {
        if (pos == out.size()) {
            out.resize(static_cast<size_t>(std::min<uint64_t>(length, 2 * out.size())));
            model.InputBase = out.data();
        }
        if ((pos & 1023) == 0) PrintProgress(report, run, decoder.In - data);
        ExpandDeferred(model);
        ClampActiveOrders(model);
        PredictFrequencies(predictor, model);

        uint32_t cumLow = 0;
        const uint32_t symbol =
            FindSymbol(predictor, DecodeTarget(decoder, predictor.Total), cumLow);
        DecodeSymbol(decoder, cumLow, predictor.FreqTable[symbol], predictor.Total);
        if (decoder.Corrupt) break;
        if (report.Trace) TraceSymbol(report, model, symbol, cumLow, predictor);
        out[pos] = static_cast<uint8_t>(symbol);

        model.InputPos = pos + 1;
        UpdateStatistics(predictor, model, symbol);
        ContextUpdate(model, symbol);
        if (ModelMemoryRefused(model)) return AbandonRun(run, report);
    }
    FinishProgress(report, run, decoder.In - data);
    EndModel(model);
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
    out.clear();
    return CodecStatus::BadData;
}

CodecStatus DecodeBuffer(const uint8_t* data, size_t size, const CodecReport& report,
                         std::vector<uint8_t>& out, std::string& problem) {
    CodecRun run;
    try {
        return Decode(run, data, size, report, out, problem);
    } catch (const std::bad_alloc&) {
        out = std::vector<uint8_t>();
        return AbandonRun(run, report);
    }
}
