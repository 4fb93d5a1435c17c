// Node pool over a reservation from NodeMemory: blocks are committed as the bump pointer
// reaches them, or one block ahead where a filler makes them resident. Deliberately no
// per-node bookkeeping.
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

static bool CommitBlock(NodePool& pool) {
    if (pool.CommittedEnd == pool.Capacity ||
        !CommitMemory(pool.Nodes + pool.CommittedEnd, NodesPerBlock * sizeof(TreeNode)))
        return false;
    pool.CommittedEnd += NodesPerBlock;
    return true;
}

// Opens the next block: committed ahead, or now. A refused commit ahead is no failure; the
// block is asked for again when it is needed.
static void OpenBlock(NodePool& pool) {
    if (pool.CommittedEnd == pool.BlockEnd && !CommitBlock(pool)) {
        std::printf("Not enough memory for the context tree.\n");
        std::exit(1);
    }
    pool.BlockEnd += NodesPerBlock;
    if (pool.Filler && CommitBlock(pool))
        FillPages(*pool.Filler, pool.Nodes + pool.BlockEnd, NodesPerBlock * sizeof(TreeNode));
}

NodeIndex AllocNode(NodePool& pool) {
    if (pool.Next == pool.BlockEnd) OpenBlock(pool);
    pool.NodeCount += 1;
    return pool.Next++;
}
