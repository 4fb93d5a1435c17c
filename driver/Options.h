// The command line: options first, then the source and destination names.
// Only parsing here; printing the usage text and acting on the result is the caller's.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t DefaultMaxOrder = 256;
constexpr uint32_t DefaultDictionarySize = 512; // megabytes

struct CommandLine {
    uint32_t MaxOrder = DefaultMaxOrder;
    uint32_t DictionarySize = DefaultDictionarySize;
    bool SourceNamed = false;
    std::string Source;
    bool DestinationNamed = false;
    std::string Destination;
};

enum class ParseResult { Run, Usage, InvalidOption };

// An argument is an option while options are read if it begins with '/' or '-' and holds no
// further '/', so "/tmp/book1" is a path; "--" ends the options. "/o#" and "/m#" are accepted
// only when `modelOptions` is set (the decoder reads them from the file instead).
ParseResult ParseCommandLine(int argc, const char* const* argv, bool modelOptions,
                             CommandLine& line);
