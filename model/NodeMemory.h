// Committed read-write memory for node blocks, from the operating system.
// Nothing about nodes here: only address-space reservation and commitment.
#pragma once

#include <cstddef>

namespace ostr {

// Reserves `bytes` of address space without committing any of it; nullptr on failure. The
// reservation may run on to a 2 MiB boundary, and so may a commit inside it.
void* ReserveAddressSpace(size_t bytes);
// Commits [at, at + bytes) inside a reservation as read-write memory; false on failure.
bool CommitMemory(void* at, size_t bytes);
void ReleaseAddressSpace(void* at, size_t bytes);
// Makes committed memory resident without changing its contents; where the system cannot, the
// pages simply become resident at their first touch.
void MakeResident(void* at, size_t bytes);

} // namespace ostr
