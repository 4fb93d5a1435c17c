// What the Windows file code needs of the process beyond driver/Process.h: the console handler
// held off while a temporary file is made and watched, so that a break between the two cannot
// leave the file behind. Windows only.
#pragma once

namespace ostr {

// While held, a console break waits; once released, it removes the watched file as usual.
void HoldConsoleBreak();
void ReleaseConsoleBreak();

} // namespace ostr
