// The context model: the trie of contexts, the table of current contexts by order, and how it
// moves on after each byte. Estimating and mixing costs from it is predict/'s business.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "model/Compiler.h"
#include "model/NodePool.h"
#include "model/TreeNode.h"
#include "model/WordArena.h"

namespace ostr {

constexpr uint32_t ContextSlots = 272;
constexpr uint32_t MaxOrderLimit = 256;        // the largest accepted /o value
constexpr uint32_t DictionarySizeLimit = 4095; // the largest accepted /m value, in megabytes

// At most this many nodes are made beyond NodeLimit: deferred children are expanded whatever
// the budget, up to one per active order, in the iteration after the budget is reached.
constexpr uint32_t NodeOvershoot = MaxOrderLimit + 2;

// A context with more than one child keeps them twice: in its list, whose order the model
// reads, and in a block of the model's ChildArena beside it, so that reading them all does not
// wait on one load after another. A block is [size, capacity, the SymCount words, the node
// indices], each run `capacity` words long; the SymCount words are copies, kept equal to the
// nodes' own. The context's `Block` is the block's offset (0, where no block starts, for none).
constexpr uint32_t ChildBlockHeader = 2;
// A context gets its block when its list reaches this many children.
constexpr uint32_t ChildBlockThreshold = 2;
// Blocks hold a power of two of children from this up to 256; a full block moves to one twice
// its size, and the old one waits on a free list for its size.
constexpr uint32_t ChildBlockFirstCapacity = 2;
constexpr uint32_t ChildBlockSizes = 8; // 2, 4, ..., 256
static_assert(ChildBlockFirstCapacity == 2 || ChildBlockFirstCapacity % 4 == 0,
              "FindInBlock reads whole groups of four words");
// The arena never needs more than this many words per node of the pool: the blocks in use take
// under 2 + 4 x size words each, 5 per child at most, and the freed blocks, each left behind
// by one that grew, under 16 + 4 x size for each block now in use, 12 per child at most.
constexpr uint32_t ChildArenaWordsPerNode = 17;

// What the search for the coded byte's child finds in one context: the child and its place in
// the context's block, or, where there is none, the last child (NoNode for none) and the
// number of children.
struct ChildSearch {
    NodeIndex Found = NoNode;
    uint32_t Position = 0; // in the block, where the context has one
    NodeIndex Last = NoNode;
    uint32_t Children = 0;
};

// One run's model. Call order: InitModel, ResetContexts, then once per byte ExpandDeferred,
// ClampActiveOrders, (prediction and coding), ContextUpdate; EndModel at the end.
// Encoder and decoder run exactly these functions; the decoder's history is its own output.
struct Model {
    NodePool Pool;
    TreeNode FallbackNode; // stands in a slot when the budget allows no new node; see InitModel
    TreeNode* ContextTable[ContextSlots];
    uint32_t ActiveOrders = 0;
    // No slot below this holds a deferred context: the update sets it, and ExpandDeferred
    // starts there.
    uint32_t LowestDeferred = ContextSlots;
    uint32_t MaxOrder = 0;
    uint32_t NodeLimit = 0;
    double NewChildCost = 0.0; // log2(alphabet size): what a new child adds to its parent
    // The largest |UpperCost| and |OwnCost| the statistics update has stored in a node of the
    // orders the relative tier bounds together: with what a new child adds, it bounds those
    // nodes' costs (see predict/RelativeCosts.h).
    double LargestCost = 0.0;
    WordArena ChildArena;
    uint32_t FreeChildBlocks[ChildBlockSizes]; // the first free block of each size, or 0
    // The searches LookAheadChildren made for this byte's context update: slots [AheadFrom,
    // AheadTo), empty when AheadTo is 0.
    ChildSearch Ahead[ContextSlots];
    uint32_t AheadFrom = 0;
    uint32_t AheadTo = 0;
    const uint8_t* InputBase = nullptr; // the history; deferred positions index it
    uint32_t InputPos = 0;              // the index of the next byte to code
    // The number of bytes the run will learn, when the caller knows it (0 when not): near the
    // end, memory the rest of the input will not reach is not made resident ahead.
    uint32_t InputLength = 0;
};

constexpr NodeIndex RootIndex = 0;

// True once the system has refused the model memory: the run ends after the current byte,
// with its out-of-memory status. The output never depends on how much memory is granted.
inline bool ModelMemoryRefused(const Model& model) {
    return model.Pool.CommitRefused || model.ChildArena.CommitRefused;
}

inline TreeNode& Node(Model& model, NodeIndex index) {
    return model.Pool.Nodes[index];
}
inline TreeNode& RootNode(Model& model) {
    return model.Pool.Nodes[RootIndex];
}

inline NodeIndex IndexOf(const Model& model, const TreeNode& node) {
    return static_cast<NodeIndex>(&node - model.Pool.Nodes);
}
// The block of a context's children, or 0 when it has only its list.
inline uint32_t ChildBlockOf(const Model& model, NodeIndex index) {
    return model.Pool.Nodes[index].Block;
}
inline uint32_t ChildBlockSize(const Model& model, uint32_t block) {
    return model.ChildArena.Words[block];
}
inline const uint32_t* ChildBlockWords(const Model& model, uint32_t block) {
    return model.ChildArena.Words + block + ChildBlockHeader;
}
inline const NodeIndex* ChildBlockNodes(const Model& model, uint32_t block) {
    return model.ChildArena.Words + block + ChildBlockHeader + model.ChildArena.Words[block + 1];
}

// The position of the child for `symbol` among a block's `size` words, or `size` when there is
// none. The words are compared four at a time: every block holds at least four words from the
// first of them (two children's words are followed by their node indices), and larger blocks
// a multiple of four, so no load leaves the block; what lies beyond `size` is not taken.
inline uint32_t FindInBlock(const uint32_t* words, uint32_t size, uint32_t symbol) {
    using Words = Lanes<4>::Word;
    const Words wanted = Words{} + symbol;
    for (uint32_t j = 0; j < size; j += 4) {
        Words four;
        __builtin_memcpy(&four, words + j, sizeof four);
#if defined(__SSE__)
        const unsigned hits =
            __builtin_ia32_movmskps(reinterpret_cast<Lanes<4>::Float>((four & 0xFF) == wanted));
#else
        const Lanes<4>::Int equal = (four & 0xFF) == wanted;
        unsigned hits = 0;
        for (int lane = 0; lane < 4; ++lane)
            hits |= static_cast<unsigned>(equal[lane] != 0) << lane;
#endif
        if (hits != 0) return std::min(j + __builtin_ctz(hits), size);
    }
    return size;
}

// NodeLimit = floor(dictionarySize MiB / 36 bytes).
uint32_t NodeLimitFor(uint32_t dictionarySize);

// Reserves the pool for the budget from `memory` and makes the root. `alphabetSize` is 123 or
// 256. False when the memory is refused; EndModel is owed either way.
bool InitModel(Model& model, const uint8_t* input, uint32_t maxOrder, uint32_t dictionarySize,
               uint32_t alphabetSize, const MemoryProvider& memory = SystemMemory());
void EndModel(Model& model);

// A new node under `parent`, deferring to input position `position`; the caller links it into
// the parent's list. The first node made is the root, which has no parent and ignores it.
NodeIndex CreateNode(Model& model, NodeIndex parent, uint32_t sym, uint32_t position);

// How often PlanResidency looks again, in bytes learnt.
constexpr uint32_t ResidencyPlanInterval = 1u << 12;
// Asks for the pool's and the arena's next steps to be made resident ahead only while the rest
// of the input, at the rate of growth so far and a margin, is expected to reach them. Only the
// time of the first touch of a page changes, never what the model computes.
void PlanResidency(Model& model);

void ResetContexts(Model& model);
void ExpandDeferred(Model& model);
inline void ClampActiveOrders(Model& model) {
    if (model.ActiveOrders > model.MaxOrder) model.ActiveOrders = model.MaxOrder;
}
// Searches the contexts in slots [from, ActiveOrders) for their child for `symbol`, which the
// context update will visit, and asks for each child found (or, where there is none, the last
// child, whose link the update rewrites) to be loaded; the update then takes these results
// instead of searching again. `firstWords[k]` is the SymCount word of the first child of the
// context in slot k, as the prediction read it (0 for none): a context without a block has
// one child at most, which is then not read again. The lowest orders' children are visited
// all the time and are near at hand, so `from` leaves them out.
void LookAheadChildren(Model& model, uint32_t symbol, uint32_t from,
                       const uint32_t* const* firstWords);

// The same search in parts, for a caller that runs it beside a loop of its own over the orders:
// StartLookAhead for the slots [from, ActiveOrders), then LookAheadChild for each of them
// before the context update visits it.
inline void StartLookAhead(Model& model, uint32_t from) {
    model.AheadFrom = from;
    model.AheadTo = std::max(from, model.ActiveOrders);
}

// The child of the context for `symbol` in its block, without touching it.
OSTR_ALWAYS_INLINE ChildSearch SearchBlock(const Model& model, uint32_t block, uint32_t symbol) {
    ChildSearch search;
    const uint32_t* const arena = model.ChildArena.Words;
    const uint32_t* const words = arena + block + ChildBlockHeader;
    const NodeIndex* const nodes = words + arena[block + 1];
    const uint32_t size = arena[block];
    const uint32_t j = FindInBlock(words, size, symbol);
    if (j < size) {
        search.Found = nodes[j];
        search.Position = j;
    } else {
        search.Last = nodes[size - 1];
        search.Children = size;
    }
    return search;
}

static_assert(ChildBlockThreshold == 2, "a context without a block has one child at most");

// The child for `symbol` of a context without a block: its one child at most, whose word the
// prediction read (`firstWord`, 0 for none).
inline ChildSearch SearchListChild(const TreeNode& parent, uint32_t symbol, uint32_t firstWord) {
    ChildSearch search;
    if (parent.Link == NoNode) return search;
    if (firstWord != 0 && SymOf(firstWord) == symbol) {
        search.Found = parent.Link;
    } else {
        search.Last = parent.Link;
        search.Children = 1;
    }
    return search;
}

OSTR_ALWAYS_INLINE void LookAheadChild(Model& model, uint32_t k, uint32_t symbol,
                                       uint32_t firstWord) {
    const TreeNode& parent = *model.ContextTable[k];
    assert(!IsDeferred(parent));
    ChildSearch& search = model.Ahead[k];
    if (parent.Block == 0) {
        // Its one child, if any, is near at hand: the prediction has just read it.
        search = SearchListChild(parent, symbol, firstWord);
        return;
    }
    search = SearchBlock(model, parent.Block, symbol);
    if (search.Found != NoNode) {
        // Both ends of the node, which may lie on two cache lines.
        const TreeNode& child = Node(model, search.Found);
        __builtin_prefetch(&child.OwnCost, 1);
        __builtin_prefetch(&child.Block, 1);
    } else {
        __builtin_prefetch(&Node(model, search.Last).Next, 1);
    }
}
// Moves every active context on by `symbol`; InputPos has already moved past it.
void ContextUpdate(Model& model, uint32_t symbol);

// The same update in three parts, for a caller that runs it beside a loop of its own over the
// active orders from the top down (the statistics update, whose chain of dependent operations
// leaves the processor room for this work): BeginContextUpdate; MoveFoundContext for every slot
// from ActiveOrders - 1 down to 0, which moves on the contexts whose child the look-ahead found
// and lists the others; FinishContextUpdate, which moves those, from the top down. Each slot's
// outcome is what ContextUpdate gives it: a slot's child lies one order above it and only its
// count is touched, and the slots left over make their nodes in the same order as there, so
// the budget runs out at the same place. The lowest new and the lowest deferred slots are
// minima, whatever the order in which the slots are settled.
struct ContextMoves {
    uint32_t Active = 0;         // what ActiveOrders becomes
    uint32_t LowestDeferred = 0; // what LowestDeferred becomes
    bool Growing = false;        // the pool was below its limit when the update began
    uint32_t LeftCount = 0;
    // The slots left to FinishContextUpdate, from the top down, with their contexts: a lower
    // slot's move may have put its child in the table already.
    uint32_t Left[ContextSlots];
    TreeNode* LeftParent[ContextSlots];
};

inline void BeginContextUpdate(const Model& model, ContextMoves& moves) {
    moves.Active = model.ActiveOrders + 1;
    moves.LowestDeferred = ContextSlots;
    moves.Growing = model.Pool.NodeCount < model.NodeLimit;
    moves.LeftCount = 0;
}

// In growing mode a context is new when its count is below 2; the count word is read as a
// signed number, so a count of 2^23 or more tests as new too.
inline bool IsNewWhileGrowing(const TreeNode& node) {
    return static_cast<int32_t>(node.SymCount & ~0xFFu) < 0x200;
}

// Puts `result` in `slot`, asks for what the next prediction reads of it, and tells whether
// the slot is the lowest new or deferred one so far.
inline void SettleContext(Model& model, uint32_t slot, TreeNode* result, ContextMoves& moves) {
    model.ContextTable[slot] = result;
    // The next prediction starts by reading the new context's children, which are far away:
    // its block, or the first child of its list. It also reads the context's costs, which
    // may lie on the cache line before the count that was just raised.
    __builtin_prefetch(result);
    if (result->Block != 0)
        __builtin_prefetch(model.ChildArena.Words + result->Block);
    else if (!IsDeferred(*result) && result->Link != NoNode)
        __builtin_prefetch(&model.Pool.Nodes[result->Link]);
    if (IsDeferred(*result)) {
        // Expanding it, if it stays active, reads the history at its position.
        __builtin_prefetch(model.InputBase + result->Link);
        moves.LowestDeferred = std::min(moves.LowestDeferred, slot);
    }
    if (moves.Growing ? IsNewWhileGrowing(*result) : IsDeferred(*result))
        moves.Active = std::min(moves.Active, slot);
}

// Lists the slot for FinishContextUpdate.
inline void LeaveContext(Model& model, uint32_t slot, ContextMoves& moves) {
    moves.Left[moves.LeftCount] = slot;
    moves.LeftParent[moves.LeftCount++] = model.ContextTable[slot];
}

// Moves on the context in `slot` when the look-ahead found its child, raising the child's
// count (in its node and in the block's copy); lists the slot otherwise. Calls nothing.
OSTR_ALWAYS_INLINE void MoveFoundContext(Model& model, uint32_t slot, ContextMoves& moves) {
    const TreeNode& parent = *model.ContextTable[slot];
    if (slot < model.AheadFrom || slot >= model.AheadTo || model.Ahead[slot].Found == NoNode) {
        LeaveContext(model, slot, moves);
        return;
    }
    const ChildSearch& search = model.Ahead[slot];
    TreeNode& child = model.Pool.Nodes[search.Found];
    RaiseCount(child);
    if (parent.Block != 0)
        model.ChildArena.Words[parent.Block + ChildBlockHeader + search.Position] = child.SymCount;
    SettleContext(model, slot + 1, &child, moves);
}

// MoveFoundContext for a caller that looked ahead only at the contexts with a block, among the
// slots of the look-ahead: a context without one has one child at most, whose word the
// prediction read (`firstWord`, as for LookAheadChild), and that child is near at hand. The
// search is kept for FinishContextUpdate where the child is not found.
OSTR_ALWAYS_INLINE void MoveContextBeside(Model& model, uint32_t slot, uint32_t symbol,
                                          uint32_t firstWord, ContextMoves& moves) {
    const TreeNode& parent = *model.ContextTable[slot];
    if (parent.Block != 0) {
        MoveFoundContext(model, slot, moves);
        return;
    }
    const ChildSearch search = SearchListChild(parent, symbol, firstWord);
    if (search.Found != NoNode) {
        TreeNode& child = model.Pool.Nodes[search.Found];
        RaiseCount(child);
        SettleContext(model, slot + 1, &child, moves);
        return;
    }
    model.Ahead[slot] = search;
    LeaveContext(model, slot, moves);
}

void FinishContextUpdate(Model& model, uint32_t symbol, ContextMoves& moves);

} // namespace ostr
