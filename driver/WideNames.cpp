// The conversions through the system's own, MultiByteToWideChar and WideCharToMultiByte.
#include "driver/WideNames.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace ostr {

std::wstring WideFromUtf8(const std::string& text) {
    // The system call fails on a source size of 0, so empty text is answered before it.
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    // Without a buffer the call only measures; the second call fills a string of exactly that
    // length.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size of -1 makes the count include the terminating zero: "ab" gives 3, empty text 1 and
    // a failure 0.
    if (length <= 1) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], length, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(length - 1)); // without the terminating zero
    return narrow;
}

} // namespace ostr
