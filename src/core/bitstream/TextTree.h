#pragma once
// The detail trees as plain data: roots and children with a text each. The
// GUI copies it into a tree widget; the CLI prints it.
//
// A decoded picture gives tens of thousands of nodes, so the texts live in
// one character arena and the children as sibling links: adding a node is a
// copy into the arena and a few index writes, no allocation of its own.
// Clear keeps the capacity for the next tree.
#include <cstdint>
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
  };

  NodeId AddRoot(std::string_view text);
  NodeId AddChild(NodeId parent, std::string_view text);
  void Clear();

  bool Empty() const { return nodes_.empty(); }
  std::size_t Size() const { return nodes_.size(); }
  Node At(NodeId id) const;
  std::string_view Text(NodeId id) const;
  NodeId Parent(NodeId id) const { return Get(id).parent; }
  std::vector<NodeId> Children(NodeId id) const;
  const std::vector<NodeId>& Roots() const { return roots_; }
  int Depth(NodeId id) const;

  // One node per line in pre-order, indented by indent spaces per depth level.
  std::string Dump(int indent = 2) const;

 private:
  struct Rec {
    std::size_t offset;  // of the text in text_
    std::uint32_t length;
    NodeId parent;
    NodeId firstChild;
    NodeId lastChild;
    NodeId next;  // next sibling
  };
  const Rec& Get(NodeId id) const;
  NodeId Add(NodeId parent, std::string_view text);

  std::vector<Rec> nodes_;
  std::string text_;
  std::vector<NodeId> roots_;
};

}  // namespace sv
