// The trie node record and the bit-level accessors of its packed fields.
// How nodes are allocated and linked into the trie lives in NodePool.h and Model.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostr {

// Node references are indices into the node pool. Index 0 is the root, which is nobody's child
// or sibling, so 0 doubles as "none" in `Link` and `Next`.
using NodeIndex = uint32_t;
constexpr NodeIndex NoNode = 0;

// The size every report and budget counts a node as: the record's first 36 bytes. The word
// after them is the model's reference to the context's block of children, which only speeds
// up reading them.
constexpr uint32_t TreeNodeSize = 36;

// A node stands for a byte string: the bytes on the path from the root. Its children are the
// strings one byte longer that have occurred, listed in the order they were made.
//
// `Link` holds either the first child or, while `Next` carries DeferredFlag, a deferred child:
// exactly one child, not yet made, whose byte is the input byte at position `Link`. A plain
// "position * 2 + 1" would not fit 32 bits for inputs of 2 GiB or more, so the tag that tells
// the two apart sits in the top bit of `Next`, where node indices never reach.
#pragma pack(push, 4)
struct TreeNode {
    double OwnCost;    // bits spent on the symbols coded here by this context's own estimate
    double UpperCost;  // cost increments carried down from the order above, plus new children
    double MixCost;    // the mixed cost this context produced at its last update
    uint32_t SymCount; // bits 0-7: `Sym`, the last byte of the string; bits 8-31: `Count`
    uint32_t Link;     // first child, or the deferred position (see above)
    uint32_t Next;     // next sibling; bit 31: `Link` is a deferred position
    uint32_t Block;    // the context's block of children in the model's arena, or 0
};
#pragma pack(pop)
static_assert(offsetof(TreeNode, Block) == TreeNodeSize, "the counted record takes 36 bytes");

constexpr uint32_t DeferredFlag = 0x80000000u;
constexpr uint32_t CountOne = 0x100;
// Counts stop at the largest 24-bit value instead of wrapping to 0: a wrapped count would make
// a context's total negative. Only a source of 2^24 - 1 bytes or more reaches it.
constexpr uint32_t CountMax = 0xFFFFFFu;

// The packed SymCount word, wherever a copy of it is read.
inline uint32_t SymOf(uint32_t symCount) {
    return symCount & 0xFF;
}
inline uint32_t CountOf(uint32_t symCount) {
    return symCount >> 8;
}
inline uint32_t Sym(const TreeNode& node) {
    return SymOf(node.SymCount);
}
inline uint32_t Count(const TreeNode& node) {
    return CountOf(node.SymCount);
}
inline void RaiseCount(TreeNode& node) {
    if (Count(node) < CountMax) node.SymCount += CountOne;
}

inline bool IsDeferred(const TreeNode& node) {
    return (node.Next & DeferredFlag) != 0;
}
inline NodeIndex NextSibling(const TreeNode& node) {
    return node.Next & ~DeferredFlag;
}
inline void SetNextSibling(TreeNode& node, NodeIndex next) {
    node.Next = (node.Next & DeferredFlag) | next;
}
inline void SetFirstChild(TreeNode& node, NodeIndex child) {
    node.Link = child;
    node.Next &= ~DeferredFlag;
}
inline void SetDeferred(TreeNode& node, uint32_t position) {
    node.Link = position;
    node.Next |= DeferredFlag;
}

} // namespace ostr
