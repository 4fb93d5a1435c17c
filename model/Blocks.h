// Blocks from a run's MemoryProvider: the tables and buffers a run owns besides its trie, so
// that a library caller's allocator serves them too. The reserved memory is NodeMemory.h's.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "model/MemoryProvider.h"

namespace ostr {

// `bytes` from the provider, or from the system's heap where it has no Allocate; zeroed when
// asked, which the system's heap does without touching a page. nullptr when refused.
inline void* AllocateBlock(const MemoryProvider& memory, size_t bytes, bool zeroed = false) {
    if (memory.Allocate == nullptr) return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    void* const at = memory.Allocate(memory.Context, bytes);
    if (at && zeroed) std::memset(at, 0, bytes);
    return at;
}
inline void FreeBlock(const MemoryProvider& memory, void* at, size_t bytes) {
    if (at == nullptr) return;
    if (memory.Free == nullptr)
        std::free(at);
    else
        memory.Free(memory.Context, at, bytes);
}

// A table of `T` owned like a unique_ptr, given back to the provider it came from, which
// outlives it.
template <typename T> struct BlockRelease {
    const MemoryProvider* Memory = nullptr;
    size_t Count = 0;
    void operator()(T* at) const { FreeBlock(*Memory, at, Count * sizeof(T)); }
};
template <typename T> using Block = std::unique_ptr<T[], BlockRelease<T>>;

// `count` cells of a trivial type, zeroed when asked; empty where refused.
template <typename T>
Block<T> AllocateTable(const MemoryProvider& memory, size_t count, bool zeroed = false) {
    return Block<T>(static_cast<T*>(AllocateBlock(memory, count * sizeof(T), zeroed)),
                    BlockRelease<T>{&memory, count});
}

// The same provider as a standard allocator, for the containers of the framed codec's buffers:
// a refusal throws std::bad_alloc, which the codec's entry points turn into their
// out-of-memory status.
template <typename T> struct BlockAllocator {
    using value_type = T;
    const MemoryProvider* Memory;
    explicit BlockAllocator(const MemoryProvider& memory) : Memory(&memory) {}
    template <typename U> BlockAllocator(const BlockAllocator<U>& other) : Memory(other.Memory) {}
    T* allocate(size_t count) {
        void* const at = AllocateBlock(*Memory, count * sizeof(T));
        if (at == nullptr) throw std::bad_alloc();
        return static_cast<T*>(at);
    }
    void deallocate(T* at, size_t count) { FreeBlock(*Memory, at, count * sizeof(T)); }
    template <typename U> bool operator==(const BlockAllocator<U>& other) const {
        return Memory == other.Memory;
    }
    template <typename U> bool operator!=(const BlockAllocator<U>& other) const {
        return Memory != other.Memory;
    }
};

} // namespace ostr
