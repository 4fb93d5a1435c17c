// The two programs' flows, from the command line to the exit status.
// The coding itself is Codec.h's; these only handle options, files and messages.
#pragma once

namespace ostr {

int RunEncoder(int argc, const char* const* argv);
int RunDecoder(int argc, const char* const* argv);

} // namespace ostr
