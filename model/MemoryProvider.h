// Where a run's memory comes from: for the trie, the arena and the decoded output, address
// space reserved once, committed as it fills, and, where the provider can, made resident ahead
// of use; for the predictor's tables and the codec's buffers, plain blocks (model/Blocks.h).
// The model starts no threads of its own; a provider may, behind these calls.
#pragma once

#include <cstddef>

namespace ostr {

struct MemoryProvider {
    void* Context = nullptr;
    // `bytes` of address space, nothing committed yet; nullptr when refused.
    void* (*Reserve)(void* context, size_t bytes) = nullptr;
    // Makes [at, at + bytes) of a reservation read-write; false when refused.
    bool (*Commit)(void* context, void* at, size_t bytes) = nullptr;
    // Gives a whole reservation back; nothing asked for ahead touches it afterwards.
    void (*Release)(void* context, void* at, size_t bytes) = nullptr;
    // Asks for committed memory to be made resident before it is first written, without
    // changing what it holds; returns at once. Null: pages become resident at first touch.
    void (*Prefault)(void* context, void* at, size_t bytes) = nullptr;
    // A block of `bytes`, aligned for any type, its contents unspecified; nullptr when
    // refused. Null, with Free: the system's heap.
    void* (*Allocate)(void* context, size_t bytes) = nullptr;
    void (*Free)(void* context, void* at, size_t bytes) = nullptr;
};

// The system's memory (model/NodeMemory.h) and heap, with nothing made resident ahead.
const MemoryProvider& SystemMemory();

} // namespace ostr
