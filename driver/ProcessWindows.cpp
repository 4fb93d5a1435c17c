// Process set-up on Windows. A console break (Ctrl+C, Ctrl+Break, the console closed, logoff,
// shutdown) comes to a handler on a thread of its own in place of the signals; it removes the
// pending temporary file and lets the system's default handler end the process, with the
// status it gives a break. The file's name is the one piece of process-wide state, as on POSIX.
#include "driver/Process.h"

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "driver/ProcessWindows.h"
#include "driver/WideNames.h"

namespace ostr {

namespace {

CRITICAL_SECTION PendingLock; // guards PendingTemp against the handler's thread
wchar_t PendingTemp[32768];
bool PendingTempSet = false;

void RemovePendingTemp() {
    // The file is open with delete sharing, so this works while it is being written: the
    // system removes it once its last handle closes, at the latest as the process ends.
    if (PendingTempSet) DeleteFileW(PendingTemp);
}

void RemovePendingTempAtExit() {
    EnterCriticalSection(&PendingLock);
    RemovePendingTemp();
    PendingTempSet = false;
    LeaveCriticalSection(&PendingLock);
}

// The lock is kept: the process is ending, and no new temporary file may be made meanwhile.
BOOL WINAPI EndByBreak(DWORD) {
    EnterCriticalSection(&PendingLock);
    RemovePendingTemp();
    PendingTempSet = false;
    return FALSE; // the next handler, the system's, ends the process
}

// Descriptors 0, 1 and 2 on the NUL device where the process has none, so that no file the run
// opens can take one of them; all three in binary mode, so that data passes unchanged.
void MakeStandardDescriptorsValid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) < 0) {
            const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (opened < 0) std::abort(); // nothing can be run safely without them
            if (opened != fd) {
                if (_dup2(opened, fd) != 0) std::abort();
                _close(opened);
            }
        }
        _setmode(fd, _O_BINARY);
    }
}

} // namespace

void PrepareProcess() {
    InitializeCriticalSection(&PendingLock);
    MakeStandardDescriptorsValid();
    // A process started with breaks ignored (CREATE_NEW_PROCESS_GROUP) keeps ignoring them: the
    // handler is only called for breaks the process receives.
    SetConsoleCtrlHandler(EndByBreak, TRUE);
    std::atexit(RemovePendingTempAtExit);
}

void HoldConsoleBreak() {
    EnterCriticalSection(&PendingLock);
}

void ReleaseConsoleBreak() {
    LeaveCriticalSection(&PendingLock);
}

// Called with the break held (by CreateOutput) or not: the thread that holds a critical section
// may enter it again.
void WatchTemporaryFile(const char* path) {
    EnterCriticalSection(&PendingLock);
    PendingTempSet = false;
    const std::wstring wide = WideFromUtf8(path);
    if (wide.size() < sizeof PendingTemp / sizeof PendingTemp[0]) {
        wide.copy(PendingTemp, wide.size());
        PendingTemp[wide.size()] = L'\0';
        PendingTempSet = true;
    }
    LeaveCriticalSection(&PendingLock);
}

void ForgetTemporaryFile() {
    EnterCriticalSection(&PendingLock);
    PendingTempSet = false;
    LeaveCriticalSection(&PendingLock);
}

} // namespace ostr
