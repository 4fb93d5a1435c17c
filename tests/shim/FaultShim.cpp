// Injected faults for the command-line tests, loaded with LD_PRELOAD. OSTR_FAULT names one:
//   writable:N  a call that makes memory writable fails (ENOMEM) where it would take what the
//               calls have made writable past N MiB, as a limit on committed memory does
//   fsync       every fsync fails (EIO)
//   close       the close after an fsync fails (EIO), as a delayed write error would
//   rename      every rename fails (EXDEV)
// Anything else leaves the calls alone.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* Fault() {
    const char* fault = std::getenv("OSTR_FAULT");
    return fault ? fault : "";
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::atomic<unsigned long long> WritableBytes{0};
std::atomic<int> SyncedFd{-1};

} // namespace

extern "C" int mprotect(void* at, size_t bytes, int protection) {
    static const auto next = Next<int (*)(void*, size_t, int)>("mprotect");
    const char* fault = Fault();
    if ((protection & PROT_WRITE) && std::strncmp(fault, "writable:", 9) == 0) {
        const unsigned long long limit = std::strtoull(fault + 9, nullptr, 10) << 20;
        if ((WritableBytes += bytes) > limit) {
            WritableBytes -= bytes;
            errno = ENOMEM;
            return -1;
        }
    }
    return next(at, bytes, protection);
}

extern "C" int fsync(int fd) {
    static const auto next = Next<int (*)(int)>("fsync");
    if (std::strcmp(Fault(), "fsync") == 0) {
        errno = EIO;
        return -1;
    }
    SyncedFd = fd;
    return next(fd);
}

extern "C" int close(int fd) {
    static const auto next = Next<int (*)(int)>("close");
    if (std::strcmp(Fault(), "close") == 0 && fd == SyncedFd.exchange(-1)) {
        next(fd);
        errno = EIO;
        return -1;
    }
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    if (std::strcmp(Fault(), "rename") == 0) {
        errno = EXDEV;
        return -1;
    }
    return next(from, to);
}
