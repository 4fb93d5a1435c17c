// Option parsing: "/?", "/h", "/o#", "/m#", "/b#", "/j#", "/q", "/t", "/l", letters in either
// case, a later option overriding an earlier one. Anything else is refused rather than guessed
// at.
#include "driver/Options.h"

#include <cstring>

#include "driver/CodecFrames.h"
#include "model/Model.h"

namespace ostr {

static bool IsOption(const char* arg) {
    return (arg[0] == '/' || arg[0] == '-') && std::strcmp(arg, StandardStreamName) != 0 &&
           std::strchr(arg + 1, '/') == nullptr;
}

// Digits only, at least one, value at most `limit`.
static bool ReadBoundedNumber(const char* digits, uint32_t limit, uint32_t& value) {
    if (*digits == 0) return false;
    uint64_t number = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        number = number * 10 + static_cast<uint32_t>(*c - '0');
        if (number > limit) return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// A switch without a value: its one letter, in either case, and nothing after it.
static bool IsSwitch(const char* text, char letter) {
    return (text[0] | 0x20) == letter && text[1] == 0;
}

ParseResult ParseCommandLine(int argc, const char* const* argv, bool encoder, CommandLine& line) {
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(arg, "--help") == 0) return ParseResult::Usage;
        if (std::strcmp(arg, "--version") == 0) return ParseResult::Version;
        if (!IsOption(arg)) break;
        const char* text = arg + 1;
        if (std::strcmp(text, "?") == 0 || IsSwitch(text, 'h')) return ParseResult::Usage;
        const char letter = static_cast<char>(text[0] | 0x20);
        if (encoder && letter == 'o' && ReadBoundedNumber(text + 1, MaxOrderLimit, line.MaxOrder))
            continue;
        if (encoder && letter == 'm' &&
            ReadBoundedNumber(text + 1, DictionarySizeLimit, line.DictionarySize))
            continue;
        if (encoder && letter == 'b' &&
            ReadBoundedNumber(text + 1, BlockSizeLimit, line.BlockSize) && line.BlockSize > 0)
            continue;
        if (letter == 'j' && ReadBoundedNumber(text + 1, ThreadLimit, line.Threads) &&
            line.Threads > 0)
            continue;
        if (IsSwitch(text, 'q')) {
            line.Quiet = true;
            continue;
        }
        if (!encoder && IsSwitch(text, 't')) {
            line.TestOnly = true;
            continue;
        }
        if (!encoder && IsSwitch(text, 'l')) {
            line.ListOnly = true;
            continue;
        }
        line.Refused = arg;
        return ParseResult::InvalidOption;
    }
    if (i < argc) {
        line.SourceNamed = true;
        line.Source = argv[i++];
    }
    if (i < argc) {
        line.DestinationNamed = true;
        line.Destination = argv[i++];
    }
    for (; i < argc; ++i)
        line.Ignored.emplace_back(argv[i]);
    return ParseResult::Run;
}

} // namespace ostr
