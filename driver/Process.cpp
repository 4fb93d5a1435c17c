// Process set-up on Linux. The name of the pending temporary file is the one piece of
// process-wide state: a signal handler and an exit from anywhere must be able to find it.
#include "driver/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ostr {

namespace {

char PendingTemp[4096];
volatile sig_atomic_t PendingTempSet = 0;

// Every signal whose default action ends the process and that a handler can catch, but
// SIGPIPE and SIGXFSZ, which are ignored instead.
const int EndingSignals[] = {SIGHUP,
                             SIGINT,
                             SIGQUIT,
                             SIGILL,
                             SIGTRAP,
                             SIGABRT,
                             SIGBUS,
                             SIGFPE,
                             SIGUSR1,
                             SIGSEGV,
                             SIGUSR2,
                             SIGALRM,
                             SIGTERM,
                             SIGXCPU,
                             SIGVTALRM,
                             SIGPROF,
                             SIGIO,
                             SIGPWR,
                             SIGSYS
#ifdef SIGSTKFLT
                             ,
                             SIGSTKFLT
#endif
};

struct sigaction EntryAction[NSIG];

void RemovePendingTemp() {
    if (PendingTempSet) unlink(PendingTemp);
}

bool IsFault(int number) {
    return number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE;
}

// Removes the temporary file, puts back the action the signal had on entry (the default, or a
// sanitizer's handler) and lets the signal take it. A fault the processor raised is raised
// again by the same instruction once the handler returns; any other signal is sent again.
void EndBySignal(int number, siginfo_t* info, void*) {
    const int saved = errno;
    RemovePendingTemp();
    sigaction(number, &EntryAction[number], nullptr);
    if (!(IsFault(number) && info && info->si_code > 0)) raise(number);
    errno = saved;
}

void HandleEndingSignal(int number) {
    if (number >= NSIG || sigaction(number, nullptr, &EntryAction[number]) != 0) return;
    if (EntryAction[number].sa_handler == SIG_IGN) return; // nohup and background jobs
    struct sigaction action {};
    action.sa_sigaction = EndBySignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

void MakeStandardDescriptorsValid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) std::abort(); // nothing can be run safely without them
    }
}

} // namespace

void PrepareProcess() {
    MakeStandardDescriptorsValid();
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    for (int number : EndingSignals)
        HandleEndingSignal(number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        HandleEndingSignal(number);
    std::atexit(RemovePendingTemp);
}

void WatchTemporaryFile(const char* path) {
    PendingTempSet = 0;
    const size_t length = std::strlen(path);
    if (length >= sizeof PendingTemp) return;
    std::memcpy(PendingTemp, path, length + 1);
    PendingTempSet = 1;
}

void ForgetTemporaryFile() {
    PendingTempSet = 0;
}

} // namespace ostr
