// A library context, shared by the one-shot calls (Library.cpp) and the streams (Stream.cpp).
#pragma once

#include "lib/ostr.h"
#include "model/MemoryProvider.h"

struct ostr_context {
    ostr_allocator Allocator{};
    bool OwnAllocator = false; // the caller gave one; else the system's memory
    ostr::MemoryProvider Memory;
    ostr_progress_fn Progress = nullptr;
    void* ProgressOpaque = nullptr;
};
