/*
 * Holds the parts of the tree that are not inline: growing the arena, field nodes, lookups, bit
 * spans and the printed dump. Nodes are records in one vector, named by index, and their texts are
 * offsets into one arena, so growth of either leaves ids and offsets valid. Views returned by
 * Text, Name, Value and Meaning point into the arena and last only until it grows or the tree is
 * cleared.
 */
#include "bitstream/TextTree.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sv {

const TextTree::Rec& TextTree::Get(NodeId id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= nodes_.size()) throw std::out_of_range("TextTree::At");
  return nodes_[static_cast<std::size_t>(id)];
}

TextTree::NodeId TextTree::AddRoot(std::string_view text) {
  const NodeId id = Add(kNone, text);
  roots_.push_back(id);
  return id;
}

// Doubling keeps the number of moves low, while used_ + n covers a text larger than that: size
// 4096 with 4000 used and n 5000 gives 9000, not 8192.
void TextTree::Grow(std::size_t n) { arena_.resize(std::max({arena_.size() * 2, used_ + n, std::size_t{4096}})); }

TextTree::NodeId TextTree::AddGrowing(NodeId parent, std::string_view text) {
  // The text may lie in the arena itself, which growing moves.
  std::string copy(text);
  Grow(copy.size());
  std::memcpy(arena_.data() + used_, copy.data(), copy.size());
  return Push(parent, copy.size());
}

void TextTree::ThrowBadParent() { throw std::out_of_range("TextTree::AddChild"); }

// arena_ keeps its size and only used_ goes back, so the next tree writes over the old texts. Ids
// from before must not be used again.
void TextTree::Clear() {
  nodes_.clear();
  used_ = 0;
  roots_.clear();
}

std::string_view TextTree::Text(NodeId id) const {
  const Rec& r = Get(id);
  return std::string_view(arena_.data() + r.offset, r.length);
}

std::vector<TextTree::NodeId> TextTree::Children(NodeId id) const {
  std::vector<NodeId> out;
  for (NodeId c = Get(id).firstChild; c != kNone; c = nodes_[static_cast<std::size_t>(c)].next) out.push_back(c);
  return out;
}

// The part offsets count from the node's own text, not from the arena's start. A caption node has
// zero lengths and gives an empty view.
std::string_view TextTree::Name(NodeId id) const {
  const Rec& r = Get(id);
  return std::string_view(arena_.data() + r.offset + r.nameFrom, r.nameLength);
}
std::string_view TextTree::Value(NodeId id) const {
  const Rec& r = Get(id);
  return std::string_view(arena_.data() + r.offset + r.valueFrom, r.valueLength);
}
std::string_view TextTree::Meaning(NodeId id) const {
  const Rec& r = Get(id);
  return std::string_view(arena_.data() + r.offset + r.meaningFrom, r.meaningLength);
}

// The parent is checked before anything is written, so a bad one leaves the tree unchanged.
TextTree::NodeId TextTree::AddField(NodeId parent, std::string_view text, const Parts& parts) {
  CheckParent(parent);
  // text, name, value and meaning one after the other in the arena
  std::string all;
  // Joining the pieces in a string of their own also keeps them intact when the views point into
  // the arena and Grow moves it.
  all.reserve(text.size() + parts.name.size() + parts.value.size() + parts.meaning.size());
  all.append(text).append(parts.name).append(parts.value).append(parts.meaning);
  if (arena_.size() - used_ < all.size()) Grow(all.size());
  std::memcpy(arena_.data() + used_, all.data(), all.size());
  const NodeId id = Push(parent, text.size());
  // Push counted only the text; without adding the parts as well, the next node would overwrite
  // them.
  used_ += all.size() - text.size();
  Rec& r = nodes_[static_cast<std::size_t>(id)];
  r.field = true;
  // For text "a = 1", name "a" and value "1", the name starts at 5, the value at 6 and the meaning
  // at 7.
  r.nameFrom = static_cast<std::uint32_t>(text.size());
  r.nameLength = static_cast<std::uint32_t>(parts.name.size());
  r.valueFrom = r.nameFrom + r.nameLength;
  r.valueLength = static_cast<std::uint32_t>(parts.value.size());
  r.meaningFrom = r.valueFrom + r.valueLength;
  r.meaningLength = static_cast<std::uint32_t>(parts.meaning.size());
  r.width = parts.width;
  return Link(parent, id);
}

TextTree::Node TextTree::At(NodeId id) const {
  const Rec& r = Get(id);
  Node n;
  n.text = Text(id);
  n.parent = r.parent;
  n.children = Children(id);
  n.bitPos = r.bitPos;
  n.bits = r.bits;
  n.field = r.field;
  if (r.field) {
    n.name = Name(id);
    n.value = Value(id);
    n.meaning = Meaning(id);
    n.width = r.width;
  }
  return n;
}

// Unplaced nodes keep their -1 marker. delta must not take a placed node below zero, since it
// would then count as unplaced.
void TextTree::ShiftBits(std::int64_t delta) {
  for (Rec& r : nodes_)
    if (r.bitPos >= 0) r.bitPos += delta;
}

void TextTree::SpanParents() {
  // Children always come after their parent, so one pass from the back sees
  // every child's span before its parent's.
  std::vector<std::int64_t> end(nodes_.size(), -1);
  // Recorded before the pass because the pass fills in bitPos: after its first child a parent
  // would look placed by itself, and its other children would be skipped.
  std::vector<bool> own(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) own[i] = nodes_[i].bitPos >= 0;
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    Rec& r = nodes_[i];
    if (r.bitPos >= 0) end[i] = std::max(end[i], r.bitPos + r.bits);
    if (r.parent == kNone) continue;
    const auto p = static_cast<std::size_t>(r.parent);
    if (own[p] || r.bitPos < 0) continue;
    Rec& parent = nodes_[p];
    // Children at bit 10 with 4 bits and at bit 20 with 8 are met last first: the parent starts as
    // 20 with 8 bits, then becomes 10 with 18, the gap included.
    if (parent.bitPos < 0 || r.bitPos < parent.bitPos) parent.bitPos = r.bitPos;
    end[p] = std::max(end[p], end[i]);
    parent.bits = end[p] - parent.bitPos;
  }
}

int TextTree::Depth(NodeId id) const {
  int d = 0;
  for (NodeId p = Get(id).parent; p != kNone; p = Get(p).parent) ++d;
  return d;
}

// An explicit stack replaces recursion, so deep trees do not use up the call stack.
std::string TextTree::Dump(int indent) const {
  std::string out;
  out.reserve(used_ + nodes_.size() * 8);
  // Pre-order over the sibling links: each stack entry is the next node to
  // print at its depth.
  std::vector<std::pair<NodeId, int>> stack;
  // Pushed in reverse so that the first root is on top. Roots are not joined by sibling links, so
  // each needs its own entry.
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    const Rec& n = Get(id);
    out.append(static_cast<std::size_t>(depth * indent), ' ');
    out.append(arena_.data() + n.offset, n.length);
    out += '\n';
    // The sibling goes on before the child, so the child's whole subtree is printed first.
    if (n.next != kNone && n.parent != kNone) stack.emplace_back(n.next, depth);
    if (n.firstChild != kNone) stack.emplace_back(n.firstChild, depth + 1);
  }
  return out;
}

}  // namespace sv
