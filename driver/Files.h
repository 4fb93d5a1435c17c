// Reading the source whole, and output that replaces the destination only once it is complete.
// Nothing here knows the compressed format; failures return the system's error number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/Options.h"

namespace ostr {

enum class ReadResult { Ok, OpenFailed, Terminal, ReadFailed, TooLarge, OutOfMemory };

// Call order: OpenSource, then ReadSource, which closes it, or ReadSourceBytes as often as
// wanted and then CloseSource.
struct SourceFile {
    std::string Name; // as given; StandardStreamName for standard input
    int Fd = -1;
    uint64_t Limit = 0; // the most bytes it may hold
    bool Regular = false;
    uint32_t Mode = 0; // permission bits of a regular source, else 0
    int Error = 0;     // errno of a failure
};

// Opens the named file, or standard input for StandardStreamName. A regular file's size is
// checked against `limit` here, before anything is read; with `refuseTerminal`, a terminal is
// refused.
ReadResult OpenSource(const std::string& name, uint64_t limit, bool refuseTerminal,
                      SourceFile& source);
// Reads the rest of the source into `data`, after the bytes it already holds (those read
// before from the same source): a source other than a regular file is read up to the limit
// and refused past it.
ReadResult ReadSource(SourceFile& source, std::vector<uint8_t>& data);
// Reads `size` bytes into `at`, fewer only where the source ends; `got` says how many. The
// limit does not apply.
ReadResult ReadSourceBytes(SourceFile& source, uint8_t* at, size_t size, size_t& got);
// Sets a new limit, which a regular source's size is checked against at once.
ReadResult LimitSource(SourceFile& source, uint64_t limit);
void CloseSource(SourceFile& source);

// Call order: CreateOutput, WriteOutput as often as wanted, then CommitOutput or DiscardOutput.
// The destination name means what opening it for writing would write to: standard output for
// StandardStreamName; an existing device, FIFO or socket is written directly; a symlink is
// followed, and the file it ends at is handled as a file of that name. A file (new or not) is
// written to a temporary file beside it, renamed over it only after a complete, checked write
// and close, so until then any old file stays as it was and a failure leaves nothing behind;
// the temporary file is also removed if the process exits or is ended by a signal. A replaced
// file keeps its permission bits and, where the process may, its owner and group; a new one
// gets what the umask allows, but never more than `newFileMode`.
struct OutputFile {
    std::string Name;   // as given
    std::string Target; // the path written: the file a symlink ends at, or Name
    std::string TempPath;
    int Fd = -1;
    bool Direct = false; // standard output, a device, a FIFO: written in place
    bool StandardOutput = false;
    bool Terminal = false;
    int Error = 0; // errno of a failure
};

bool CreateOutput(OutputFile& output, const std::string& name, uint32_t newFileMode);
// Writes the next bytes; on a failure the output is given up (as by DiscardOutput).
bool WriteOutput(OutputFile& output, const uint8_t* data, size_t size);
// Writes the last bytes, then finishes the output: a file replaces the destination only now.
bool CommitOutput(OutputFile& output, const uint8_t* data, size_t size);
void DiscardOutput(OutputFile& output);

} // namespace ostr
