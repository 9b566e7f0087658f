#pragma once
// The detail trees as plain data: roots and children with a text each. The
// GUI copies it into a tree widget; the CLI prints it.
//
// A decoded picture gives tens of thousands of nodes, so the texts live in
// one character arena and the children as sibling links: adding a node is a
// copy into the arena and a few index writes, no allocation of its own.
// Clear keeps the capacity for the next tree.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TextTree {
 public:
  using NodeId = int;
  static constexpr NodeId kNone = -1;

  // A copy of one node for readers (At): its text, parent and children.
  struct Node {
    std::string text;
    NodeId parent = kNone;
    std::vector<NodeId> children;
    std::int64_t bitPos = -1;  // where the element's bits are (see SetBits)
    std::int64_t bits = 0;
    // A syntax element's node also holds its parts as data, so that
    // readers never parse the text back: the element's name, its value as
    // written, what the standard calls that value (or empty) and its width
    // in bits (-1: not one run of bits, as a matrix's rows).
    bool field = false;
    std::string name, value, meaning;
    std::int32_t width = -1;
  };

  // Where a written text's parts are: name [0, nameLength), value
  // [valueFrom, valueFrom + valueLength).
  struct Spans {
    std::uint16_t nameLength = 0;
    std::uint16_t valueFrom = 0;
    std::uint16_t valueLength = 0;
    std::int32_t width = -1;
  };
  // The parts of a field given as strings (copied beside the text).
  struct Parts {
    std::string_view name, value, meaning;
    std::int32_t width = -1;
  };

  NodeId AddRoot(std::string_view text);
  NodeId AddChild(NodeId parent, std::string_view text) {
    CheckParent(parent);
    return Link(parent, Add(parent, text));
  }
  // For writers that format in place: room for a text of up to n
  // characters at the end of the arena (valid until the next Add call or
  // Clear); AddWrittenChild then takes the first length of them.
  char* TextSpace(std::size_t n) {
    if (arena_.size() - used_ < n) Grow(n);
    return arena_.data() + used_;
  }
  NodeId AddWrittenChild(NodeId parent, std::size_t length) {
    CheckParent(parent);
    return Link(parent, Push(parent, length));
  }
  // The same for a field whose parts lie in the written text.
  NodeId AddWrittenField(NodeId parent, std::size_t length, const Spans& spans) {
    const NodeId id = AddWrittenChild(parent, length);
    Rec& r = nodes_[static_cast<std::size_t>(id)];
    r.field = true;
    r.nameFrom = 0;
    r.nameLength = spans.nameLength;
    r.valueFrom = spans.valueFrom;
    r.valueLength = spans.valueLength;
    r.width = spans.width;
    return id;
  }
  // A field node with its text and parts.
  NodeId AddField(NodeId parent, std::string_view text, const Parts& parts);
  void Clear();

  // Where a node's syntax element lies: bitPos counts from the first bit of
  // the bytes its builder read (a file offset x 8 once ShiftBits has moved
  // it there), bits is its width. Nodes without a place have bitPos -1.
  void SetBits(NodeId id, std::int64_t bitPos, std::int64_t bits) {
    Rec& r = nodes_.at(static_cast<std::size_t>(id));
    r.bitPos = bitPos;
    r.bits = bits;
  }
  std::int64_t BitPos(NodeId id) const { return Get(id).bitPos; }
  std::int64_t Bits(NodeId id) const { return Get(id).bits; }
  // Adds delta to every placed node.
  void ShiftBits(std::int64_t delta);
  // Gives each node without a place of its own the span of its placed
  // descendants (a macroblock: from its first element to its last).
  void SpanParents();

  bool Empty() const { return nodes_.empty(); }
  std::size_t Size() const { return nodes_.size(); }
  Node At(NodeId id) const;
  std::string_view Text(NodeId id) const;
  // A field's parts (empty views and -1 for a node that is only a caption).
  bool IsField(NodeId id) const { return Get(id).field; }
  std::string_view Name(NodeId id) const;
  std::string_view Value(NodeId id) const;
  std::string_view Meaning(NodeId id) const;
  std::int32_t Width(NodeId id) const { return Get(id).width; }
  NodeId Parent(NodeId id) const { return Get(id).parent; }
  std::vector<NodeId> Children(NodeId id) const;
  const std::vector<NodeId>& Roots() const { return roots_; }
  int Depth(NodeId id) const;

  // One node per line in pre-order, indented by indent spaces per depth level.
  std::string Dump(int indent = 2) const;

 private:
  struct Rec {
    std::size_t offset;  // of the text in arena_
    std::uint32_t length;
    // A field's parts, from offset (they may lie after the text)
    bool field;
    std::uint32_t nameFrom, nameLength, valueFrom, valueLength, meaningFrom, meaningLength;
    std::int32_t width;
    NodeId parent;
    NodeId firstChild;
    NodeId lastChild;
    NodeId next;  // next sibling
    std::int64_t bitPos;
    std::int64_t bits;
  };
  const Rec& Get(NodeId id) const;
  NodeId Add(NodeId parent, std::string_view text) {
    if (arena_.size() - used_ < text.size()) return AddGrowing(parent, text);
    if (!text.empty()) std::memcpy(arena_.data() + used_, text.data(), text.size());
    return Push(parent, text.size());
  }
  NodeId AddGrowing(NodeId parent, std::string_view text);
  NodeId Push(NodeId parent, std::size_t length) {
    const NodeId id = static_cast<NodeId>(nodes_.size());
    nodes_.push_back({used_, static_cast<std::uint32_t>(length), false, 0, 0, 0, 0, 0, 0, -1, parent, kNone, kNone,
                      kNone, -1, 0});
    used_ += length;
    return id;
  }
  void CheckParent(NodeId parent) const {
    // inline: the slice viewer adds tens of thousands of nodes per picture
    if (parent < 0 || static_cast<std::size_t>(parent) >= nodes_.size()) ThrowBadParent();
  }
  NodeId Link(NodeId parent, NodeId id) {
    Rec& p = nodes_[static_cast<std::size_t>(parent)];
    if (p.lastChild == kNone)
      p.firstChild = id;
    else
      nodes_[static_cast<std::size_t>(p.lastChild)].next = id;
    p.lastChild = id;
    return id;
  }
  void Grow(std::size_t n);
  [[noreturn]] static void ThrowBadParent();

  std::vector<Rec> nodes_;
  std::vector<char> arena_;  // all texts; only the first used_ are in use
  std::size_t used_ = 0;
  std::vector<NodeId> roots_;
};

}  // namespace sv
