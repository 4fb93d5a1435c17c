// Whole-file reading, and output that replaces the destination only once it is complete.
// Nothing here knows the compressed format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ReadResult { Ok, OpenFailed, ReadFailed };
ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& data);

// Call order: CreateOutput, then CommitOutput or DiscardOutput. The bytes go to a temporary
// file beside the destination, renamed over it only after a complete, checked write and
// close; until then any old destination stays as it was. Until the output is committed or
// discarded, the temporary file is also removed if the process exits or is interrupted.
struct OutputFile {
    std::string Destination;
    std::string TempPath;
    int Fd = -1;
};

bool CreateOutput(OutputFile& output, const std::string& destination);
bool CommitOutput(OutputFile& output, const uint8_t* data, size_t size);
void DiscardOutput(OutputFile& output);
