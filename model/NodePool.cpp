// Node pool over one reservation: each block is committed one block ahead of the bump
// pointer. Deliberately no per-node bookkeeping.
#include "model/NodePool.h"

#include <cassert>

namespace ostr {

static bool CommitBlock(NodePool& pool) {
    if (pool.CommittedEnd == pool.Capacity) return true; // nothing beyond the reservation
    const MemoryProvider& memory = *pool.Memory;
    TreeNode* const block = pool.Nodes + pool.CommittedEnd;
    if (!memory.Commit(memory.Context, block, NodesPerBlock * sizeof(TreeNode))) return false;
    if (memory.Prefault && pool.ResidentAhead)
        memory.Prefault(memory.Context, block, NodesPerBlock * sizeof(TreeNode));
    pool.CommittedEnd += NodesPerBlock;
    return true;
}

bool StartNodePool(NodePool& pool, uint32_t capacity, const MemoryProvider& memory) {
    pool = NodePool{};
    pool.Memory = &memory;
    const uint32_t blocks = (capacity + NodesPerBlock - 1) / NodesPerBlock;
    pool.Capacity = blocks * NodesPerBlock;
    pool.Nodes = static_cast<TreeNode*>(
        memory.Reserve(memory.Context, static_cast<size_t>(pool.Capacity) * sizeof(TreeNode)));
    if (pool.Nodes == nullptr || !CommitBlock(pool)) return false;
    pool.BlockEnd = NodesPerBlock;
    pool.CommitRefused = !CommitBlock(pool);
    return true;
}

void EndNodePool(NodePool& pool) {
    if (pool.Nodes)
        pool.Memory->Release(pool.Memory->Context, pool.Nodes,
                             static_cast<size_t>(pool.Capacity) * sizeof(TreeNode));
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

} // namespace ostr
