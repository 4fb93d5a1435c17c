// File access on Linux: the source read whole, the destination resolved to what it names and
// replaced atomically where it is a file.
#include "driver/Files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "driver/Process.h"

namespace ostr {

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
    source.Fd =
        name == StandardStreamName ? 0 : open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (source.Fd < 0) return Refuse(source, ReadResult::OpenFailed, errno);
    struct stat info {};
    if (fstat(source.Fd, &info) != 0) return Refuse(source, ReadResult::OpenFailed, errno);
    if (S_ISDIR(info.st_mode)) return Refuse(source, ReadResult::OpenFailed, EISDIR);
    if (refuseTerminal && isatty(source.Fd) == 1) return Refuse(source, ReadResult::Terminal, 0);
    source.Regular = S_ISREG(info.st_mode);
    if (source.Regular) {
        source.Mode = static_cast<uint32_t>(info.st_mode & 0777);
        if (static_cast<uint64_t>(info.st_size) > limit)
            return Refuse(source, ReadResult::TooLarge, EFBIG);
    }
    return ReadResult::Ok;
}

ReadResult LimitSource(SourceFile& source, uint64_t limit) {
    source.Limit = limit;
    struct stat info {};
    if (source.Regular && fstat(source.Fd, &info) == 0 &&
        static_cast<uint64_t>(info.st_size) > limit)
        return Refuse(source, ReadResult::TooLarge, EFBIG);
    return ReadResult::Ok;
}

ReadResult ReadSourceBytes(SourceFile& source, uint8_t* at, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t some = read(source.Fd, at + got, std::min<size_t>(size - got, SSIZE_MAX));
        if (some == 0) break;
        if (some < 0) {
            if (errno == EINTR) continue;
            source.Error = errno;
            return ReadResult::ReadFailed;
        }
        got += static_cast<size_t>(some);
    }
    return ReadResult::Ok;
}

ReadResult ReadSource(SourceFile& source, std::vector<uint8_t>& data) {
    try {
        struct stat info {};
        if (source.Regular && fstat(source.Fd, &info) == 0)
            data.reserve(static_cast<size_t>(std::min<uint64_t>(info.st_size, source.Limit)));
        uint8_t chunk[1 << 16];
        for (;;) {
            const ssize_t got = read(source.Fd, chunk, sizeof chunk);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                return Refuse(source, ReadResult::ReadFailed, errno);
            }
            if (data.size() + static_cast<uint64_t>(got) > source.Limit)
                return Refuse(source, ReadResult::TooLarge, EFBIG);
            data.insert(data.end(), chunk, chunk + got);
        }
    } catch (const std::bad_alloc&) {
        data = std::vector<uint8_t>();
        return Refuse(source, ReadResult::OutOfMemory, ENOMEM);
    }
    CloseSource(source);
    return ReadResult::Ok;
}

void CloseSource(SourceFile& source) {
    if (source.Fd > 0) close(source.Fd); // standard input stays open
    source.Fd = -1;
}

namespace {

constexpr int MaxSymlinkHops = 40;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path that opening `name` for writing would write to: the end of its chain of symlinks,
// which need not exist yet. False with `error` set when the chain cannot be followed.
bool FollowSymlinks(const std::string& name, std::string& target, int& error) {
    target = name;
    for (int hop = 0; hop < MaxSymlinkHops; ++hop) {
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0) {
            if (errno == ENOENT) return true;
            error = errno;
            return false;
        }
        if (!S_ISLNK(info.st_mode)) return true;
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, 0);
        const ssize_t length = readlink(target.c_str(), &link[0], link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) {
            error = length < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<size_t>(length));
        target = link[0] == '/' ? link : FolderOf(target) + "/" + link;
    }
    error = ELOOP;
    return false;
}

// A temporary name beside `target` that fits NAME_MAX however long the target's own name is:
// the target's name, shortened where needed, and six random characters.
std::string TemporaryNameFor(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string suffix = ".XXXXXX";
    if (base.size() + suffix.size() > NAME_MAX) base.resize(NAME_MAX - suffix.size());
    return folder + base + suffix;
}

// Gives a new temporary file what replacing `old` should keep: its owner and group where the
// process may set them, and its permission bits, with none that would open it to others than
// before.
void KeepOwnerAndMode(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        mode &= 0777; // a set-id bit would now speak for another owner
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
            mode &= ~static_cast<mode_t>(0070) | ((mode & 0007) << 3); // group: at most others'
    }
    fchmod(fd, mode);
}

bool Fail(OutputFile& output, int error) {
    output.Error = error;
    return false;
}

bool WriteAll(int fd, const uint8_t* data, size_t size, int& error) {
    for (size_t done = 0; done < size;) {
        const ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

} // namespace

bool CreateOutput(OutputFile& output, const std::string& name, uint32_t newFileMode) {
    output = OutputFile{};
    output.Name = name;
    if (name == StandardStreamName) {
        output.Fd = 1;
        output.Direct = output.StandardOutput = true;
        output.Terminal = isatty(1) == 1;
        return true;
    }
    if (!FollowSymlinks(name, output.Target, output.Error)) return false;
    struct stat old {};
    const bool exists = stat(output.Target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return Fail(output, errno);
    if (exists && S_ISDIR(old.st_mode)) return Fail(output, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) {
        output.Fd = open(output.Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (output.Fd < 0) return Fail(output, errno);
        output.Direct = true;
        output.Terminal = isatty(output.Fd) == 1;
        return true;
    }
    std::string temp = TemporaryNameFor(output.Target);
    // No signal may end the process between the file's making and its watching, or it
    // would stay behind.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    const int made = errno;
    if (fd >= 0) WatchTemporaryFile(temp.c_str());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) return Fail(output, made);
    output.TempPath = temp;
    output.Fd = fd;
    if (exists) {
        KeepOwnerAndMode(fd, old);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask & newFileMode);
    }
    return true;
}

void DiscardOutput(OutputFile& output) {
    if (output.Fd >= 0 && !output.StandardOutput) close(output.Fd);
    output.Fd = -1;
    if (!output.TempPath.empty()) {
        unlink(output.TempPath.c_str());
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
        const bool closed = output.StandardOutput || close(output.Fd) == 0;
        if (!closed) error = errno;
        output.Fd = -1;
        return closed || Fail(output, error);
    }
    // fsync makes a full disk show up here rather than after the rename.
    bool ok = fsync(output.Fd) == 0;
    if (!ok) error = errno;
    if (close(output.Fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    output.Fd = -1;
    if (ok && rename(output.TempPath.c_str(), output.Target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        DiscardOutput(output);
        return Fail(output, error);
    }
    ForgetTemporaryFile();
    output.TempPath.clear();
    return true;
}

} // namespace ostr
