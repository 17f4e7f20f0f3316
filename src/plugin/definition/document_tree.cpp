/*
 * Node lookup and a bump arena that holds every node, text and entry array of a tree.
 * Arena::Allocate hands out aligned pieces of the newest block. Blocks start at 8 KiB and double
 * up to 1 MiB. Mapping and Sequence copy their entry or item arrays into the same blocks, and
 * Scalar first copies its text with Keep. Nothing is freed singly: all of it goes when the arena
 * does.
 */
#include "plugin/definition/document_tree.hpp"

#include <cstring>
#include <memory>

#include "plugin/definition/tree_scalars.hpp"

namespace plugin::definition {

// A large definition holds millions of nodes.
static_assert(sizeof(Node) == 16);

namespace {

// ---------------------------------------------------------------------------------------------
// Arena blocks: small documents (most files of a split definition are a few kilobytes) take one
// small block; large ones grow to blocks of a megabyte.
constexpr std::size_t kTreeFirstBlock = 8 * 1024;
constexpr std::size_t kTreeLargestBlock = 1024 * 1024;

}  // namespace

// Scans from the back, so that with a repeated key the last entry wins; the cost is linear in the
// number of entries.
const Node* Node::Find(std::string_view key) const {
  const std::span<const Entry> entries = Entries();
  for (std::size_t i = entries.size(); i > 0; --i) {
    if (entries[i - 1].key == key) return entries[i - 1].value;
  }
  return nullptr;
}

void* Arena::Allocate(std::size_t bytes, std::size_t alignment) {
  // Rounds used_ up to the alignment, which must be a power of two: with used_ 13 and alignment 8,
  // start is 16.
  const std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
  // capacity_ 0 means no block yet, so the first call always takes a new block.
  if (capacity_ != 0 && start + bytes <= capacity_) {
    used_ = start + bytes;
    return blocks_.back().get() + start;
  }
  // The size of the next block: 8192 first, then twice the current one, capped at 1 MiB.
  const std::size_t next = capacity_ == 0 ? kTreeFirstBlock : std::min(capacity_ * 2, kTreeLargestBlock);
  // A request over a quarter of the next block (over 2048 bytes before any block exists) gets a
  // block of exactly its size, so the current block keeps its remaining room.
  if (bytes > next / 4) {
    // A block of its own, behind the current one, which stays current.
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
    std::byte* block = blocks_.back().get();
    // The swap puts the oversized block before the current one, so blocks_.back() stays the block
    // that used_ and capacity_ describe.
    if (capacity_ != 0) std::swap(blocks_[blocks_.size() - 1], blocks_[blocks_.size() - 2]);
    return block;
  }
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(next));
  capacity_ = next;
  // The request sits at the start of the new block; whatever was left in the old block is
  // abandoned.
  used_ = bytes;
  return blocks_.back().get();
}

Node* Arena::NewNode() { return new (Allocate(sizeof(Node), alignof(Node))) Node(); }

std::string_view Arena::Keep(std::string_view text) {
  // An empty text takes no arena bytes and comes back as a default view.
  if (text.empty()) return {};
  auto* copy = static_cast<char*>(Allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

const Node* Arena::Scalar(NodeKind kind, TreeFormat origin, std::string_view text) {
  return MakeTreeScalar(*this, kind, origin, Keep(text));
}

const Node* Arena::Mapping(std::span<const Entry> entries) {
  Node* node = NewNode();
  node->kind = NodeKind::Mapping;
  node->size = NodeSize(entries.size());
  if (!entries.empty()) {
    auto* copy = static_cast<Entry*>(Allocate(entries.size_bytes(), alignof(Entry)));
    // Entries and pointers are trivially copyable, so raw arena bytes can hold them without
    // destructors; the keys still point where the caller's did.
    std::uninitialized_copy(entries.begin(), entries.end(), copy);
    node->data = copy;
  }
  return node;
}

const Node* Arena::Sequence(std::span<const Node* const> items) {
  Node* node = NewNode();
  node->kind = NodeKind::Sequence;
  node->size = NodeSize(items.size());
  if (!items.empty()) {
    auto* copy = static_cast<const Node**>(Allocate(items.size_bytes(), alignof(const Node*)));
    std::uninitialized_copy(items.begin(), items.end(), copy);
    node->data = copy;
  }
  return node;
}

}  // namespace plugin::definition
