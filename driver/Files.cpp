// Reading the source and writing the destination, on every system: what is done and in which
// order. The system calls under it are in FileCalls.h, with a POSIX and a Windows form.
#include "driver/Files.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "driver/FileCalls.h"
#include "driver/Process.h"

namespace ostr {

// Moves bytes from a source descriptor to the caller and from the caller to a destination, undoing
// a half-done output on failure. On the input side, failures pass through Refuse, which closes the
// source and then records the error; ReadSourceBytes instead leaves the source open for its caller
// to close. On the output side, WriteOutput appends through WriteAll, and CommitOutput writes the
// last bytes and, unless the output is Direct, renames the temporary file over Target.
static ReadResult Refuse(SourceFile& source, ReadResult result, int error) {
    CloseSource(source);
    source.Error = error;
    return result;
}

ReadResult OpenSource(const std::string& name, uint64_t limit, bool refuseTerminal,
                      SourceFile& source) {
    source = SourceFile{};
    source.Name = name;
    source.Limit = limit;
    source.Fd = name == StandardStreamName ? 0 : OpenForReading(name);
    // errno is passed by value, so it is read before Refuse closes anything that could overwrite
    // it.
    if (source.Fd < 0) return Refuse(source, ReadResult::OpenFailed, errno);
    FileFacts facts;
    if (!DescribeFile(source.Fd, facts)) return Refuse(source, ReadResult::OpenFailed, errno);
    if (facts.Folder) return Refuse(source, ReadResult::OpenFailed, EISDIR);
    if (refuseTerminal && IsTerminal(source.Fd)) return Refuse(source, ReadResult::Terminal, 0);
    source.Regular = facts.Regular;
    if (source.Regular) {
        source.Mode = facts.Mode;
        if (facts.Size > limit) return Refuse(source, ReadResult::TooLarge, EFBIG);
    }
    return ReadResult::Ok;
}

ReadResult LimitSource(SourceFile& source, uint64_t limit) {
    source.Limit = limit;
    FileFacts facts;
    // A failed DescribeFile is passed over here; ReadSource still counts the bytes against the new
    // limit.
    if (source.Regular && DescribeFile(source.Fd, facts) && facts.Size > limit)
        return Refuse(source, ReadResult::TooLarge, EFBIG);
    return ReadResult::Ok;
}

ReadResult ReadSourceBytes(SourceFile& source, uint8_t* at, size_t size, size_t& got) {
    got = 0;
    // A pipe may give less than asked, say 4 bytes and then 6 of 10, so only a zero read counts as
    // the end. After a failure, got still tells how many bytes arrived.
    while (got < size) {
        const ptrdiff_t some = ReadSome(source.Fd, at + got, size - got);
        if (some == 0) break;
        if (some < 0) {
            source.Error = errno;
            return ReadResult::ReadFailed;
        }
        got += static_cast<size_t>(some);
    }
    return ReadResult::Ok;
}

ReadResult ReadSource(SourceFile& source, std::vector<uint8_t>& data) {
    try {
        FileFacts facts;
        if (source.Regular && DescribeFile(source.Fd, facts))
            data.reserve(static_cast<size_t>(std::min<uint64_t>(facts.Size, source.Limit)));
        uint8_t chunk[1 << 16];
        for (;;) {
            const ptrdiff_t got = ReadSome(source.Fd, chunk, sizeof chunk);
            if (got == 0) break;
            if (got < 0) return Refuse(source, ReadResult::ReadFailed, errno);
            // Checked before the insert, so an oversized chunk is never added. With a limit of
            // 100000 and 65536 bytes held, a chunk of 40000 is refused.
            if (data.size() + static_cast<uint64_t>(got) > source.Limit)
                return Refuse(source, ReadResult::TooLarge, EFBIG);
            data.insert(data.end(), chunk, chunk + got);
        }
    } catch (const std::bad_alloc&) {
        // Assigning a new vector gives the storage back, which clear() would keep.
        data = std::vector<uint8_t>();
        return Refuse(source, ReadResult::OutOfMemory, ENOMEM);
    } catch (const std::length_error&) {
        // More than a vector can hold: past 2^31 bytes in a 32-bit process.
        data = std::vector<uint8_t>();
        return Refuse(source, ReadResult::OutOfMemory, ENOMEM);
    }
    CloseSource(source);
    return ReadResult::Ok;
}

void CloseSource(SourceFile& source) {
    if (source.Fd > 0) CloseFile(source.Fd); // standard input stays open
    source.Fd = -1;
}

static bool Fail(OutputFile& output, int error) {
    output.Error = error;
    return false;
}

static bool WriteAll(int fd, const uint8_t* data, size_t size, int& error) {
    for (size_t done = 0; done < size;) {
        const ptrdiff_t put = WriteSome(fd, data + done, size - done);
        if (put <= 0) {
            // A write that moves nothing sets no errno, and retrying it could loop forever, so it
            // counts as EIO.
            error = put < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool CreateOutput(OutputFile& output, const std::string& name, uint32_t newFileMode) {
    output = OutputFile{};
    output.Name = name;
    if (name != StandardStreamName) return CreateNamedOutput(output, newFileMode);
    output.Fd = 1;
    output.Direct = output.StandardOutput = true;
    output.Terminal = IsTerminal(1);
    return true;
}

void DiscardOutput(OutputFile& output) {
    if (output.Fd >= 0 && !output.StandardOutput) CloseFile(output.Fd);
    output.Fd = -1;
    if (!output.TempPath.empty()) {
        // Removed before it is forgotten, so the file stays watched until it is gone. Clearing
        // TempPath makes a second discard harmless.
        RemoveFile(output.TempPath);
        ForgetTemporaryFile();
        output.TempPath.clear();
    }
}

bool WriteOutput(OutputFile& output, const uint8_t* data, size_t size) {
    int error = 0;
    if (WriteAll(output.Fd, data, size, error)) return true;
    DiscardOutput(output);
    return Fail(output, error);
}

bool CommitOutput(OutputFile& output, const uint8_t* data, size_t size) {
    if (!WriteOutput(output, data, size)) return false;
    int error = 0;
    if (output.Direct) {
        // A close can report a write error that came late, so its result counts; standard output
        // is left open.
        const bool closed = output.StandardOutput || CloseFile(output.Fd) == 0;
        if (!closed) error = errno;
        output.Fd = -1;
        return closed || Fail(output, error);
    }
    // Flushing makes a full disk show up here rather than after the replacement.
    bool ok = FlushToDisk(output.Fd) == 0;
    if (!ok) error = errno;
    // The close runs even after a failed flush, but the first error is the one kept.
    if (CloseFile(output.Fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Cleared so that DiscardOutput, on the failure path below, does not close the descriptor
    // twice.
    output.Fd = -1;
    if (ok && RenameOver(output.TempPath, output.Target) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        DiscardOutput(output);
        return Fail(output, error);
    }
    // The temporary name is gone after the rename, so neither the watch nor a later DiscardOutput
    // may act on it.
    ForgetTemporaryFile();
    output.TempPath.clear();
    return true;
}

} // namespace ostr
