// Node pool over a reservation from NodeMemory: blocks are committed as the bump pointer
// reaches them. Deliberately no per-node bookkeeping.
#include "model/NodePool.h"

#include <cstdio>
#include <cstdlib>

#include "model/NodeMemory.h"

bool StartNodePool(NodePool& pool, uint32_t capacity) {
    pool = NodePool{};
    const uint32_t blocks = (capacity + NodesPerBlock - 1) / NodesPerBlock;
    pool.Capacity = blocks * NodesPerBlock;
    pool.Nodes = static_cast<TreeNode*>(
        ReserveAddressSpace(static_cast<size_t>(pool.Capacity) * sizeof(TreeNode)));
    return pool.Nodes != nullptr;
}

void EndNodePool(NodePool& pool) {
    if (pool.Nodes)
        ReleaseAddressSpace(pool.Nodes, static_cast<size_t>(pool.Capacity) * sizeof(TreeNode));
    pool = NodePool{};
}

NodeIndex AllocNode(NodePool& pool) {
    if (pool.Next == pool.BlockEnd) {
        if (pool.BlockEnd == pool.Capacity ||
            !CommitMemory(pool.Nodes + pool.BlockEnd, NodesPerBlock * sizeof(TreeNode))) {
            std::printf("Not enough memory for the context tree.\n");
            std::exit(1);
        }
        pool.BlockEnd += NodesPerBlock;
    }
    pool.NodeCount += 1;
    return pool.Next++;
}
