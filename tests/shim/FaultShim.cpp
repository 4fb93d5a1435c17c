// Injected faults for the command-line tests, loaded with LD_PRELOAD. OSTR_FAULT names one:
//   mprotect:N  the Nth call that makes memory writable, and every later one, fails (ENOMEM)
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

std::atomic<long> WritableCommits{0};
std::atomic<int> SyncedFd{-1};

} // namespace

extern "C" int mprotect(void* at, size_t bytes, int protection) {
    static const auto next = Next<int (*)(void*, size_t, int)>("mprotect");
    const char* fault = Fault();
    if ((protection & PROT_WRITE) && std::strncmp(fault, "mprotect:", 9) == 0 &&
        ++WritableCommits >= std::atol(fault + 9)) {
        errno = ENOMEM;
        return -1;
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
