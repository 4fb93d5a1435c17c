// Prints, for every symbol a compression codes, the position, the symbol, the triple handed to
// the range coder and the active orders, one line each: diffing two traces finds where two
// builds first part ways. The program itself has no such switch.
//
// usage: trace [/o# /m#] SOURCE TRACE     (TRACE "-" or absent: standard output)
#include <cstdio>
#include <vector>

#include "driver/Codec.h"
#include "driver/Files.h"
#include "driver/Options.h"
#include "model/Numeric.h"

using namespace ostr;

int main(int argc, char** argv) {
    SetExtendedPrecisionMode();
    CommandLine line;
    if (ParseCommandLine(argc, argv, true, line) != ParseResult::Run || !line.SourceNamed) {
        std::fprintf(stderr, "usage: trace [/o# /m#] SOURCE [TRACE]\n");
        return 1;
    }
    std::vector<uint8_t> source, packed;
    SourceFile file;
    if (OpenSource(line.Source, MaxSourceLength, false, file) != ReadResult::Ok ||
        ReadSource(file, source) != ReadResult::Ok) {
        std::fprintf(stderr, "trace: cannot read %s\n", line.Source.c_str());
        return 1;
    }
    // The trace file is made only once there is something to trace.
    const bool toFile = line.DestinationNamed && line.Destination != StandardStreamName;
    FILE* trace = toFile ? std::fopen(line.Destination.c_str(), "w") : stdout;
    if (!trace) {
        std::fprintf(stderr, "trace: cannot create %s\n", line.Destination.c_str());
        return 1;
    }
    CodecReport report;
    report.Trace = trace;
    const EncodeSettings settings{line.MaxOrder, line.DictionarySize};
    const bool coded = EncodeBuffer(source.data(), static_cast<uint32_t>(source.size()), settings,
                                    report, packed) == CodecStatus::Ok;
    const bool written = std::fflush(trace) == 0 && !std::ferror(trace);
    if (toFile) std::fclose(trace);
    return coded && written ? 0 : 1;
}
