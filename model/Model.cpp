// The trie's growth: making nodes, expanding deferred children, and the per-byte context update.
// Costs are only initialised here; their running values belong to predict/.
#include "model/Model.h"

#include <algorithm>
#include <cassert>

#include "model/Numeric.h"

namespace ostr {

uint32_t NodeLimitFor(uint32_t dictionarySize) {
    // Formed in 32 bits: dictionarySize is at most 4095, so the product stays below 2^32.
    return dictionarySize * (1u << 20) / TreeNodeSize;
}

bool InitModel(Model& model, const uint8_t* input, uint32_t maxOrder, uint32_t dictionarySize,
               uint32_t alphabetSize, const MemoryProvider& memory) {
    model.MaxOrder = maxOrder;
    model.NodeLimit = NodeLimitFor(dictionarySize);
    model.NewChildCost = StoredLog2(alphabetSize);
    model.LargestCost = 0.0;
    model.InputBase = input;
    model.InputPos = 0;
    model.ActiveOrders = 0;
    // The fallback is nobody's child, and its odd (deferred) link and count of 1 make it test
    // as new in either mode: it never becomes active, so the orders above a context missing
    // from the trie simply drop out.
    model.FallbackNode = TreeNode{};
    model.FallbackNode.SymCount = CountOne;
    SetDeferred(model.FallbackNode, 0);
    for (TreeNode*& slot : model.ContextTable)
        slot = nullptr;
    for (uint32_t& first : model.FreeChildBlocks)
        first = 0;
    if (!StartNodePool(model.Pool, model.NodeLimit + NodeOvershoot, memory)) return false;
    // Block offsets fit 32 bits: at most 17 x 2^27 words, for the largest budget.
    if (!StartWordArena(model.ChildArena,
                        static_cast<size_t>(model.Pool.Capacity) * ChildArenaWordsPerNode + 1,
                        memory))
        return false;
    GrowWordArena(model.ChildArena, 1); // no block starts at 0

    const NodeIndex root = CreateNode(model, NoNode, 0, 0);
    assert(root == RootIndex);
    TreeNode& rootNode = Node(model, root);
    SetFirstChild(rootNode, NoNode);
    rootNode.OwnCost = 0.0;
    return true;
}

void EndModel(Model& model) {
    EndNodePool(model.Pool);
    EndWordArena(model.ChildArena);
}

// What the rest of the input will add to `used`, at the rate so far, with a margin of a
// quarter and of a minimum the last bytes may take in one go.
static uint64_t ExpectedGrowth(uint64_t used, uint32_t learnt, uint32_t left, uint64_t least) {
    const uint64_t growth = used / learnt * left + used % learnt * left / learnt; // no overflow
    return growth + growth / 4 + least;
}

void PlanResidency(Model& model) {
    if (model.InputLength == 0 || model.InputPos == 0 || model.InputPos > model.InputLength) return;
    const uint32_t left = model.InputLength - model.InputPos;
    NodePool& pool = model.Pool;
    pool.ResidentAhead =
        pool.Next + ExpectedGrowth(pool.NodeCount, model.InputPos, left, NodeOvershoot) >
        pool.CommittedEnd;
    WordArena& arena = model.ChildArena;
    arena.ResidentAhead =
        arena.Used + ExpectedGrowth(arena.Used, model.InputPos, left, ArenaCommitStep / 64) >
        arena.Committed;
}

NodeIndex CreateNode(Model& model, NodeIndex parent, uint32_t sym, uint32_t position) {
    const NodeIndex index = AllocNode(model.Pool);
    TreeNode& node = Node(model, index);
    node.Next = 0;
    SetDeferred(node, position);
    node.SymCount = sym | CountOne;
    node.Block = 0;
    node.OwnCost = model.NewChildCost;
    node.UpperCost = 0.0;
    node.MixCost = model.NewChildCost;
    if (index != RootIndex) {
        TreeNode& parentNode = Node(model, parent);
        parentNode.UpperCost = Stored(Extended(parentNode.UpperCost) + model.NewChildCost);
    }
    return index;
}

void ResetContexts(Model& model) {
    for (TreeNode*& slot : model.ContextTable)
        slot = nullptr;
    model.ContextTable[0] = &RootNode(model);
    model.ActiveOrders = 1;
    model.LowestDeferred = ContextSlots;
}

void ExpandDeferred(Model& model) {
    for (uint32_t k = model.LowestDeferred; k < model.ActiveOrders; ++k) {
        TreeNode* node = model.ContextTable[k];
        if (!IsDeferred(*node)) continue;
        const uint32_t position = node->Link;
        // In the decoder the history ends at InputPos: a byte there is not decoded yet.
        assert(position < model.InputPos);
        const NodeIndex parent = static_cast<NodeIndex>(node - model.Pool.Nodes);
        const NodeIndex child = CreateNode(model, parent, model.InputBase[position], position + 1);
        SetFirstChild(Node(model, parent), child);
    }
}

static uint32_t SizeClass(uint32_t capacity) {
    return static_cast<uint32_t>(__builtin_ctz(capacity / ChildBlockFirstCapacity));
}

// An empty block for `capacity` children: a freed one of that size, or a new one at the end.
static uint32_t NewChildBlock(Model& model, uint32_t capacity) {
    uint32_t& firstFree = model.FreeChildBlocks[SizeClass(capacity)];
    uint32_t block = firstFree;
    if (block != 0) {
        firstFree = model.ChildArena.Words[block + ChildBlockHeader]; // the free list's link
    } else {
        block = static_cast<uint32_t>(
            GrowWordArena(model.ChildArena, ChildBlockHeader + 2 * static_cast<size_t>(capacity)));
    }
    model.ChildArena.Words[block] = 0;
    model.ChildArena.Words[block + 1] = capacity;
    return block;
}

// Appends a child to the block of `parent`, moving the block to a larger one when it is full.
static void AppendToChildBlock(Model& model, NodeIndex parent, uint32_t symCount, NodeIndex child) {
    uint32_t block = Node(model, parent).Block;
    const uint32_t size = model.ChildArena.Words[block];
    uint32_t capacity = model.ChildArena.Words[block + 1];
    if (size == capacity) {
        assert(capacity <
               (ChildBlockFirstCapacity << (ChildBlockSizes - 1))); // 256 children at most
        const uint32_t grown = NewChildBlock(model, 2 * capacity);
        uint32_t* const arena = model.ChildArena.Words;
        const uint32_t* const words = arena + block + ChildBlockHeader;
        std::copy(words, words + size, arena + grown + ChildBlockHeader);
        std::copy(words + capacity, words + capacity + size,
                  arena + grown + ChildBlockHeader + 2 * capacity);
        arena[grown] = size;
        uint32_t& firstFree = model.FreeChildBlocks[SizeClass(capacity)];
        arena[block + ChildBlockHeader] = firstFree;
        firstFree = block;
        Node(model, parent).Block = grown;
        block = grown;
        capacity *= 2;
    }
    uint32_t* const arena = model.ChildArena.Words;
    arena[block + ChildBlockHeader + size] = symCount;
    arena[block + ChildBlockHeader + capacity + size] = child;
    arena[block] = size + 1;
}

// Builds the block of a context whose list has just reached the threshold.
static void MakeChildBlock(Model& model, NodeIndex parent) {
    Node(model, parent).Block = NewChildBlock(model, ChildBlockFirstCapacity);
    for (NodeIndex child = Node(model, parent).Link; child != NoNode;) {
        const TreeNode& node = Node(model, child);
        AppendToChildBlock(model, parent, node.SymCount, child);
        child = NextSibling(node);
    }
}

// The child of `parent` for `symbol`, without touching it.
static ChildSearch SearchChild(const Model& model, const TreeNode& parent, uint32_t symbol) {
    ChildSearch search;
    if (const uint32_t block = parent.Block) return SearchBlock(model, block, symbol);
    for (NodeIndex child = parent.Link; child != NoNode;) {
        const TreeNode& node = model.Pool.Nodes[child];
        if (Sym(node) == symbol) {
            search.Found = child;
            return search;
        }
        search.Last = child;
        ++search.Children;
        child = NextSibling(node);
    }
    return search;
}

void LookAheadChildren(Model& model, uint32_t symbol, uint32_t from,
                       const uint32_t* const* firstWords) {
    StartLookAhead(model, from);
    for (uint32_t k = from; k < model.ActiveOrders; ++k)
        LookAheadChild(model, k, symbol, firstWords[k][0]);
}

// The search for the child of the context in `slot`, taken from the look-ahead where it was
// made, and the found child's count raised (in its node and in the block's copy).
static ChildSearch FindChild(Model& model, const TreeNode& parent, uint32_t slot, uint32_t symbol) {
    const ChildSearch search = slot >= model.AheadFrom && slot < model.AheadTo
                                   ? model.Ahead[slot]
                                   : SearchChild(model, parent, symbol);
    if (search.Found != NoNode) {
        TreeNode& node = Node(model, search.Found);
        RaiseCount(node);
        if (parent.Block != 0)
            model.ChildArena.Words[parent.Block + ChildBlockHeader + search.Position] =
                node.SymCount;
    }
    return search;
}

// Moves on `parent`, the context in `slot`: to its child for the symbol, made when there is
// none and the budget allows, else to the fallback.
static void MoveContext(Model& model, TreeNode* parent, uint32_t slot, uint32_t symbol,
                        ContextMoves& moves) {
    assert(!IsDeferred(*parent));
    const ChildSearch search = FindChild(model, *parent, slot, symbol);
    const NodeIndex last = search.Last;
    const uint32_t children = search.Children;
    TreeNode* result;
    if (search.Found != NoNode) {
        result = &Node(model, search.Found);
    } else if (model.Pool.NodeCount < model.NodeLimit) {
        const NodeIndex parentIndex = IndexOf(model, *parent);
        const NodeIndex made = CreateNode(model, parentIndex, symbol, model.InputPos);
        if (last == NoNode)
            SetFirstChild(Node(model, parentIndex), made);
        else
            SetNextSibling(Node(model, last), made);
        if (Node(model, parentIndex).Block != 0)
            AppendToChildBlock(model, parentIndex, Node(model, made).SymCount, made);
        else if (children + 1 == ChildBlockThreshold)
            MakeChildBlock(model, parentIndex);
        result = &Node(model, made);
    } else {
        result = &model.FallbackNode;
    }
    SettleContext(model, slot + 1, result, moves);
}

void FinishContextUpdate(Model& model, uint32_t symbol, ContextMoves& moves) {
    for (uint32_t j = 0; j < moves.LeftCount; ++j)
        MoveContext(model, moves.LeftParent[j], moves.Left[j], symbol, moves);
    model.ActiveOrders = moves.Active;
    model.LowestDeferred = moves.LowestDeferred;
    model.ContextTable[0] = &RootNode(model);
    RaiseCount(RootNode(model));
    model.AheadTo = 0;
}

void ContextUpdate(Model& model, uint32_t symbol) {
    ContextMoves moves;
    BeginContextUpdate(model, moves);
    for (uint32_t slot = model.ActiveOrders; slot-- > 0;)
        MoveContext(model, model.ContextTable[slot], slot, symbol, moves);
    FinishContextUpdate(model, symbol, moves);
}

} // namespace ostr
