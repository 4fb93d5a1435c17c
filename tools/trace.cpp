// Prints, for every symbol a compression codes, the position, the symbol, the triple handed to
// the range coder and the active orders, one line each: diffing two traces finds where two
// builds first part ways. The program itself has no such switch.
//
// usage: trace [/o# /m#] SOURCE > trace.txt
#include <cstdio>
#include <vector>

#include "driver/Codec.h"
#include "driver/Files.h"
#include "driver/Options.h"
#include "model/Numeric.h"

int main(int argc, char** argv) {
    SetExtendedPrecisionMode();
    CommandLine line;
    if (ParseCommandLine(argc, argv, true, line) != ParseResult::Run || !line.SourceNamed) {
        std::fprintf(stderr, "usage: trace [/o# /m#] SOURCE\n");
        return 1;
    }
    std::vector<uint8_t> source, packed;
    if (ReadWholeFile(line.Source, source) != ReadResult::Ok || source.size() > MaxSourceLength) {
        std::fprintf(stderr, "trace: cannot read %s\n", line.Source.c_str());
        return 1;
    }
    CodecReport report;
    report.Trace = stdout;
    const EncodeSettings settings{line.MaxOrder, line.DictionarySize};
    return EncodeBuffer(source.data(), static_cast<uint32_t>(source.size()), settings, report,
                        packed) == CodecStatus::Ok
               ? 0
               : 1;
}
