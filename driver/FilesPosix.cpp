// The file calls on POSIX systems, and the destination resolved there: a symlink followed to
// where it ends, a device written in place, a file replaced through a temporary file that keeps
// its owner and permission bits.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "driver/FileCalls.h"
#include "driver/Process.h"

namespace ostr {

int OpenForReading(const std::string& name) {
    return open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

bool DescribeFile(int fd, FileFacts& facts) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    facts.Folder = S_ISDIR(info.st_mode);
    facts.Regular = S_ISREG(info.st_mode);
    facts.Mode = static_cast<uint32_t>(info.st_mode & 0777);
    facts.Size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool IsTerminal(int fd) {
    return isatty(fd) == 1;
}

ptrdiff_t ReadSome(int fd, uint8_t* at, size_t size) {
    for (;;) {
        const ssize_t some = read(fd, at, std::min<size_t>(size, SSIZE_MAX));
        if (some >= 0 || errno != EINTR) return some;
    }
}

ptrdiff_t WriteSome(int fd, const uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t put = write(fd, data, size);
        if (put >= 0 || errno != EINTR) return put;
    }
}

int CloseFile(int fd) {
    return close(fd);
}

int FlushToDisk(int fd) {
    return fsync(fd);
}

int RenameOver(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str());
}

void RemoveFile(const std::string& name) {
    unlink(name.c_str());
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

} // namespace

bool CreateNamedOutput(OutputFile& output, uint32_t newFileMode) {
    if (!FollowSymlinks(output.Name, output.Target, output.Error)) return false;
    struct stat old {};
    const bool exists = stat(output.Target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return Fail(output, errno);
    if (exists && S_ISDIR(old.st_mode)) return Fail(output, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) {
        output.Fd = open(output.Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (output.Fd < 0) return Fail(output, errno);
        output.Direct = true;
        output.Terminal = IsTerminal(output.Fd);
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

} // namespace ostr
