// The system calls under the file flows of Files.cpp, in a POSIX form (FilesPosix.cpp) and a
// Windows form (FilesWindows.cpp). Each fails as its POSIX call does: -1 (or false) with errno
// set. Names are UTF-8 here; the Windows form converts them at each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/Files.h"

namespace ostr {

struct FileFacts {
    bool Folder = false;
    bool Regular = false;
    uint32_t Mode = 0; // permission bits
    uint64_t Size = 0;
};

// A descriptor open for reading, binary and not inherited; a folder fails with EISDIR here or
// is reported as one by DescribeFile.
int OpenForReading(const std::string& name);
bool DescribeFile(int fd, FileFacts& facts);
bool IsTerminal(int fd);
// One read or write of at most `size` bytes: how many were moved (0 at a source's end), or -1.
// A call that a signal interrupts is made again.
ptrdiff_t ReadSome(int fd, uint8_t* at, size_t size);
ptrdiff_t WriteSome(int fd, const uint8_t* data, size_t size);
int CloseFile(int fd);
// Puts what was written on the disk, so that a full disk shows up here.
int FlushToDisk(int fd);
// Puts `from` in the place of `to`, replacing any file there at once.
int RenameOver(const std::string& from, const std::string& to);
void RemoveFile(const std::string& name);

// CreateOutput for a destination other than standard output: resolves the name, opens a device
// in place or makes the watched temporary file beside the target. False with output.Error set.
bool CreateNamedOutput(OutputFile& output, uint32_t newFileMode);

} // namespace ostr
