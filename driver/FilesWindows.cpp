// The file calls on Windows, and the destination resolved there: a symbolic link or junction
// followed to where it ends, a device or pipe written in place, a file replaced through a
// temporary file and MoveFileExW. Names are UTF-8 in the driver and UTF-16 at every system
// call; every descriptor is binary. A new or replacing file gets the access its folder gives
// new files, not the permission bits the POSIX form keeps.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "driver/FileCalls.h"
#include "driver/Process.h"
#include "driver/ProcessWindows.h"
#include "driver/WideNames.h"

namespace ostr {

namespace {

// The errno closest to a system error, for the driver's messages.
int ErrnoFrom(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

// Reads and writes of at most 1 GiB, which the C runtime's int counts can hold.
constexpr unsigned MaxTransfer = 1u << 30;

} // namespace

int OpenForReading(const std::string& name) {
    const std::wstring wide = WideFromUtf8(name);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool DescribeFile(int fd, FileFacts& facts) {
    struct _stat64 info {};
    if (_fstat64(fd, &info) != 0) return false;
    facts.Folder = (info.st_mode & _S_IFMT) == _S_IFDIR;
    facts.Regular = (info.st_mode & _S_IFMT) == _S_IFREG;
    facts.Mode = static_cast<uint32_t>(info.st_mode & 0777);
    facts.Size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool IsTerminal(int fd) {
    const intptr_t handle = _get_osfhandle(fd);
    DWORD mode = 0;
    return handle >= 0 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

ptrdiff_t ReadSome(int fd, uint8_t* at, size_t size) {
    return _read(fd, at, static_cast<unsigned>(std::min<size_t>(size, MaxTransfer)));
}

ptrdiff_t WriteSome(int fd, const uint8_t* data, size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, MaxTransfer)));
}

int CloseFile(int fd) {
    return _close(fd);
}

int FlushToDisk(int fd) {
    return _commit(fd);
}

int RenameOver(const std::string& from, const std::string& to) {
    if (MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = ErrnoFrom(GetLastError());
    return -1;
}

void RemoveFile(const std::string& name) {
    DeleteFileW(WideFromUtf8(name).c_str());
}

namespace {

// What the destination name is: nothing yet, a file (its path, through any symbolic link or
// junction to where it ends), a folder, or a device or pipe written in place.
enum class Destination { New, File, Folder, Device };

Destination Examine(const std::wstring& name, std::string& target, int& error) {
    target.clear();
    const HANDLE handle =
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_FILE_NOT_FOUND) return Destination::New;
        error = ErrnoFrom(failure);
        return Destination::Device; // not used: the caller fails on `error`
    }
    Destination kind = Destination::Device;
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        kind = Destination::File;
        if (GetFileInformationByHandle(handle, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            kind = Destination::Folder;
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (kind == Destination::File && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            std::wstring final(32768, L'\0');
            const DWORD length = GetFinalPathNameByHandleW(
                handle, &final[0], static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
            if (length > 0 && length < final.size()) {
                final.resize(length);
                target = Utf8FromWide(final.c_str());
            }
        }
    }
    CloseHandle(handle);
    return kind;
}

// A temporary name beside `target`: its name, shortened where needed to keep within the
// system's 255 characters a name, and six characters that differ from run to run.
std::string TemporaryNameFor(const std::string& target, uint64_t seed) {
    const size_t slash = target.find_last_of("/\\:");
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr size_t Room = 255 - 7;
    if (base.size() > Room) {
        size_t cut = Room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut; // not inside a character's UTF-8 bytes
        base.resize(cut);
    }
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix = ".";
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        suffix += Letters[(seed >> 33) % 36];
    }
    return folder + base + suffix;
}

// Makes a new temporary file beside `target`, open for writing with delete sharing (so that
// the console handler can remove it while it is open), and watches it: both with the console
// break held off, so that a break cannot come between them. -1 with `error` set on failure.
int MakeTemporaryFile(const std::string& target, std::string& temp, int& error) {
    uint64_t seed = GetTickCount64() ^ (uint64_t{GetCurrentProcessId()} << 32) ^
                    reinterpret_cast<uintptr_t>(&temp);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = TemporaryNameFor(target, seed + static_cast<uint64_t>(attempt));
        const std::wstring wide = WideFromUtf8(temp);
        HoldConsoleBreak();
        const HANDLE handle =
            CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD failure = GetLastError();
        int fd = -1;
        if (handle != INVALID_HANDLE_VALUE) {
            fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            if (fd >= 0) {
                WatchTemporaryFile(temp.c_str());
            } else {
                error = errno;
                CloseHandle(handle);
                DeleteFileW(wide.c_str());
            }
        }
        ReleaseConsoleBreak();
        if (handle != INVALID_HANDLE_VALUE) return fd;
        if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
            error = ErrnoFrom(failure);
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

bool Fail(OutputFile& output, int error) {
    output.Error = error;
    return false;
}

} // namespace

bool CreateNamedOutput(OutputFile& output, uint32_t) {
    int error = 0;
    const Destination kind = Examine(WideFromUtf8(output.Name), output.Target, error);
    if (error != 0) return Fail(output, error);
    if (output.Target.empty()) output.Target = output.Name;
    if (kind == Destination::Folder) return Fail(output, EISDIR);
    if (kind == Destination::Device) {
        output.Fd =
            _wopen(WideFromUtf8(output.Target).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
        if (output.Fd < 0) return Fail(output, errno);
        output.Direct = true;
        output.Terminal = IsTerminal(output.Fd);
        return true;
    }
    std::string temp;
    const int fd = MakeTemporaryFile(output.Target, temp, error);
    if (fd < 0) return Fail(output, error);
    output.TempPath = temp;
    output.Fd = fd;
    return true;
}

} // namespace ostr
