// UTF-8, the driver's form of every name and argument, to and from UTF-16, the form of the
// Windows system calls. Windows only.
#pragma once

#include <string>

namespace ostr {

// Unpaired surrogates and invalid UTF-8 become U+FFFD, as the system's own conversion makes them.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text);

} // namespace ostr
