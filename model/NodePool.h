// The node pool: bump allocation of trie nodes from committed blocks of 65536 nodes.
// Nodes are never freed or moved; the pool knows nothing of the trie's shape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/PageFiller.h"
#include "model/TreeNode.h"

constexpr uint32_t NodesPerBlock = 65536;

// Call order: StartNodePool, then AllocNode any number of times, then EndNodePool.
struct NodePool {
    TreeNode* Nodes = nullptr; // the reservation; node i is Nodes[i]
    uint32_t Capacity = 0;     // nodes the reservation can hold
    uint32_t Next = 0;         // the next free node
    uint32_t BlockEnd = 0;     // the end of the blocks in use
    uint32_t CommittedEnd = 0; // the end of the committed blocks: BlockEnd, or one block more
    uint32_t NodeCount = 0;    // nodes handed out, root included
    // Where set, each block is committed while the one before it is in use and handed to the
    // filler then.
    PageFiller* Filler = nullptr;
};

// Reserves room for `capacity` nodes; commits nothing yet. False when the address space is
// not available.
bool StartNodePool(NodePool& pool, uint32_t capacity);
void EndNodePool(NodePool& pool);

// Hands out one uninitialised node, committing a new block when the current one is used up.
// Returns NoNode only for the very first node; on a refused commit or an exhausted
// reservation it reports and ends the process, since the model cannot go on without it.
NodeIndex AllocNode(NodePool& pool);
