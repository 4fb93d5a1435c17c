// The node pool: bump allocation of trie nodes from committed blocks of 65536 nodes.
// Nodes are never freed or moved; the pool knows nothing of the trie's shape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/MemoryProvider.h"
#include "model/TreeNode.h"

namespace ostr {

constexpr uint32_t NodesPerBlock = 65536;

// Call order: StartNodePool, then AllocNode any number of times, then EndNodePool.
struct NodePool {
    TreeNode* Nodes = nullptr; // the reservation; node i is Nodes[i]
    uint32_t Capacity = 0;     // nodes the reservation can hold
    uint32_t Next = 0;         // the next free node
    uint32_t BlockEnd = 0;     // the end of the blocks in use
    // The end of the committed blocks: one block beyond BlockEnd, so that a refused commit
    // leaves a whole block in hand; BlockEnd itself only at the reservation's end or after a
    // refusal.
    uint32_t CommittedEnd = 0;
    uint32_t NodeCount = 0; // nodes handed out, root included
    // Set when the system refused to commit the block ahead. The block in use still has room
    // for far more nodes than one byte's update makes, so the run goes on to the end of the
    // byte and then ends with its out-of-memory status.
    bool CommitRefused = false;
    // Where the blocks come from; each is asked to be made resident when it is committed,
    // while the one before it is in use, unless the owner expects it to stay unused (then its
    // pages become resident at first touch, if it is used after all).
    const MemoryProvider* Memory = nullptr;
    bool ResidentAhead = true;
};

// Reserves room for `capacity` nodes from `memory` and commits the first block and the one
// ahead. False when the address space or the first block is not available.
bool StartNodePool(NodePool& pool, uint32_t capacity, const MemoryProvider& memory);
void EndNodePool(NodePool& pool);

// Hands out one uninitialised node, opening the block ahead when the current one is used up
// and committing the next one then; a refused commit sets CommitRefused. Never more than the
// reservation's capacity may be asked for.
NodeIndex AllocNode(NodePool& pool);

} // namespace ostr
