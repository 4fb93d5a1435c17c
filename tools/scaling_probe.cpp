// Runs the model over a file as the encoder does, without the coder, and prints one line per
// segment: the bytes so far, the segment's microseconds per byte, and how many of its bytes
// each tier of the prediction decided. For bench/scaling.py; the programs have no such switch.
//
// usage: scaling_probe [/o# /m#] SOURCE [SEGMENT_MIB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/Codec.h"
#include "driver/Files.h"
#include "driver/Options.h"
#include "model/Numeric.h"
#include "predict/Prediction.h"

using namespace ostr;

int main(int argc, char** argv) {
    SetExtendedPrecisionMode();
    CommandLine line;
    if (ParseCommandLine(argc, argv, true, line) != ParseResult::Run || !line.SourceNamed) {
        std::fprintf(stderr, "usage: scaling_probe [/o# /m#] SOURCE [SEGMENT_MIB]\n");
        return 1;
    }
    const uint64_t segment =
        (line.DestinationNamed ? std::strtoull(line.Destination.c_str(), nullptr, 10) : 5) << 20;
    std::vector<uint8_t> source;
    SourceFile file;
    if (segment == 0 || OpenSource(line.Source, MaxSourceLength, false, file) != ReadResult::Ok ||
        ReadSource(file, source) != ReadResult::Ok) {
        std::fprintf(stderr, "scaling_probe: cannot read %s\n", line.Source.c_str());
        return 1;
    }
    uint32_t alphabet = ClassicAlphabetSize;
    for (uint8_t byte : source)
        if (byte >= ClassicAlphabetSize) alphabet = FullAlphabetSize;
    ByteModel* const model = StartByteModel({line.MaxOrder, line.DictionarySize, alphabet},
                                            source.data(), SystemMemory());
    if (model == nullptr) {
        std::fprintf(stderr, "scaling_probe: not enough memory\n");
        return 1;
    }
    std::printf("position us_per_byte relative selected seeded enclosed exact\n");
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    PredictionCounts before{};
    uint32_t sink = 0; // keeps the frequencies live, as the coder would
    for (size_t pos = 0; pos < source.size(); ++pos) {
        const SymbolFrequencies frequencies = PredictByte(*model);
        sink += frequencies.Freq[source[pos]];
        LearnByte(*model, source[pos]);
        if (MemoryRefused(*model)) {
            std::fprintf(stderr, "scaling_probe: memory refused at %zu\n", pos);
            EndByteModel(model);
            return 1;
        }
        if ((pos + 1) % segment == 0 || pos + 1 == source.size()) {
            const auto now = Clock::now();
            const double micros = std::chrono::duration<double, std::micro>(now - start).count();
            const uint64_t bytes = (pos + 1) % segment ? (pos + 1) % segment : segment;
            const PredictionCounts counts = CountsOf(*model);
            std::printf("%zu %.4f %llu %llu %llu %llu %llu\n", pos + 1, micros / bytes,
                        static_cast<unsigned long long>(counts.Relative - before.Relative),
                        static_cast<unsigned long long>(counts.Selected - before.Selected),
                        static_cast<unsigned long long>(counts.Seeded - before.Seeded),
                        static_cast<unsigned long long>(counts.Enclosed - before.Enclosed),
                        static_cast<unsigned long long>(counts.Exact - before.Exact));
            std::fflush(stdout);
            before = counts;
            start = Clock::now();
        }
    }
    EndByteModel(model);
    return sink == 0xFFFFFFFFu; // never: only so that the sum is used
}
