// The process around a run: standard descriptors, signal dispositions and the one temporary
// file that must not outlive the process. Nothing of files' contents or of the codec here.
#pragma once

namespace ostr {

// Call first, before anything is opened: descriptors 0, 1 and 2 are made valid (on /dev/null
// where closed), so that no file the run opens can take one of them; the signals that would
// end the process remove the pending temporary file first and then end it by the same signal;
// SIGPIPE and SIGXFSZ are ignored, so that a closed console or an over-long write shows up
// as a failed write. A signal ignored on entry stays ignored.
void PrepareProcess();

// The temporary file to remove should the process end, by exit or by a signal, before
// ForgetTemporaryFile. At most one at a time.
void WatchTemporaryFile(const char* path);
void ForgetTemporaryFile();

} // namespace ostr
