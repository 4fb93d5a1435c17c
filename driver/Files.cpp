// File access on Linux. The one piece of process-wide state is the name of the temporary
// output, kept so that an exit from deep inside the codec or a signal can remove it.
#include "driver/Files.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadResult::OpenFailed;
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return ReadResult::OpenFailed;
    }
    data.clear();
    if (S_ISREG(info.st_mode)) data.reserve(static_cast<size_t>(info.st_size));
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return ReadResult::ReadFailed;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
    close(fd);
    return ReadResult::Ok;
}

// The temporary file to remove should the process end before the output is committed.
static char PendingTemp[4096];

static void RemovePendingTemp() {
    if (PendingTemp[0]) unlink(PendingTemp);
}

static void RemovePendingTempOnSignal(int signal) {
    RemovePendingTemp();
    _exit(128 + signal);
}

static void WatchPendingTemp(const std::string& path) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        std::atexit(RemovePendingTemp);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, RemovePendingTempOnSignal);
    }
    std::snprintf(PendingTemp, sizeof PendingTemp, "%s", path.c_str());
}

bool CreateOutput(OutputFile& output, const std::string& destination) {
    output.Destination = destination;
    output.TempPath = destination + ".XXXXXX";
    if (output.TempPath.size() >= sizeof PendingTemp) return false;
    std::vector<char> name(output.TempPath.begin(), output.TempPath.end());
    name.push_back(0);
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    output.TempPath = name.data();
    output.Fd = fd;
    WatchPendingTemp(output.TempPath);
    // mkstemp makes the file private; give it what creating the destination would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return true;
}

void DiscardOutput(OutputFile& output) {
    if (output.Fd >= 0) close(output.Fd);
    output.Fd = -1;
    if (!output.TempPath.empty()) unlink(output.TempPath.c_str());
    output.TempPath.clear();
    PendingTemp[0] = 0;
}

bool CommitOutput(OutputFile& output, const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t put = write(output.Fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            DiscardOutput(output);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    // fsync makes a full disk show up here rather than after the rename.
    const bool synced = fsync(output.Fd) == 0;
    const int closed = close(output.Fd);
    output.Fd = -1;
    if (!synced || closed != 0 ||
        rename(output.TempPath.c_str(), output.Destination.c_str()) != 0) {
        DiscardOutput(output);
        return false;
    }
    output.TempPath.clear();
    PendingTemp[0] = 0;
    return true;
}
