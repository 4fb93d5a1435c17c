// The command line: options first, then the source and destination names.
// Only parsing here; printing the usage text and acting on the result is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostr {

constexpr uint32_t DefaultMaxOrder = 256;
constexpr uint32_t DefaultDictionarySize = 512; // megabytes

// The name that stands for standard input as the source and standard output as the destination.
constexpr const char* StandardStreamName = "-";

struct CommandLine {
    uint32_t MaxOrder = DefaultMaxOrder;
    uint32_t DictionarySize = DefaultDictionarySize;
    uint32_t BlockSize = 0; // /b (encoder): frames of this many MiB; 0: the classic stream
    uint32_t Threads = 0;   // /j: threads for frames; 0: as many as suit the machine
    bool Quiet = false;     // /q: no console text but failures
    bool TestOnly = false;  // /t (decoder): decode and check, write nothing
    bool ListOnly = false;  // /l (decoder): show the header without decoding
    bool SourceNamed = false;
    std::string Source;
    bool DestinationNamed = false;
    std::string Destination;
    std::vector<std::string> Ignored; // arguments after the destination, which are not read
    std::string Refused;              // the argument that made the result InvalidOption
};

enum class ParseResult { Run, Usage, Version, InvalidOption };

// An argument is an option while options are read if it begins with '/' or '-', is not "-"
// alone (standard input or output) and holds no further '/', so "/tmp/book1" is a path; "--"
// ends the options. "--help" and "--version" are read as well. "/o#", "/m#" and "/b#" are
// accepted only by the encoder, "/t" and "/l" only by the decoder (which reads the model
// settings from the file), "/j#" by both.
ParseResult ParseCommandLine(int argc, const char* const* argv, bool encoder, CommandLine& line);

} // namespace ostr
