// Node pool over a reservation from NodeMemory: each block is committed one block ahead of
// the bump pointer, and made resident there where a filler is set. Deliberately no per-node
// bookkeeping.
#include "model/NodePool.h"

#include <cassert>

#include "model/NodeMemory.h"

static bool CommitBlock(NodePool& pool) {
    if (pool.CommittedEnd == pool.Capacity) return true; // nothing beyond the reservation
    if (!CommitMemory(pool.Nodes + pool.CommittedEnd, NodesPerBlock * sizeof(TreeNode)))
        return false;
    if (pool.Filler)
        FillPages(*pool.Filler, pool.Nodes + pool.CommittedEnd, NodesPerBlock * sizeof(TreeNode));
    pool.CommittedEnd += NodesPerBlock;
    return true;
}

bool StartNodePool(NodePool& pool, uint32_t capacity, PageFiller* filler) {
    pool = NodePool{};
    pool.Filler = filler;
    const uint32_t blocks = (capacity + NodesPerBlock - 1) / NodesPerBlock;
    pool.Capacity = blocks * NodesPerBlock;
    pool.Nodes = static_cast<TreeNode*>(
        ReserveAddressSpace(static_cast<size_t>(pool.Capacity) * sizeof(TreeNode)));
    if (pool.Nodes == nullptr || !CommitBlock(pool)) return false;
    pool.BlockEnd = NodesPerBlock;
    pool.CommitRefused = !CommitBlock(pool);
    return true;
}

void EndNodePool(NodePool& pool) {
    if (pool.Nodes)
        ReleaseAddressSpace(pool.Nodes, static_cast<size_t>(pool.Capacity) * sizeof(TreeNode));
    pool = NodePool{};
}

// Opens the block committed ahead and commits the next. Once a commit has been refused the
// run ends within the block in use, so a block ahead is always there when one is opened.
static void OpenBlock(NodePool& pool) {
    assert(pool.CommittedEnd > pool.BlockEnd);
    pool.BlockEnd += NodesPerBlock;
    if (!CommitBlock(pool)) pool.CommitRefused = true;
}

NodeIndex AllocNode(NodePool& pool) {
    if (pool.Next == pool.BlockEnd) OpenBlock(pool);
    pool.NodeCount += 1;
    return pool.Next++;
}
