#pragma once
// The detail trees as plain data: roots and children with a text each. The
// GUI copies it into a tree widget; the CLI prints it.
#include <string>
#include <vector>

namespace sv {

class TextTree {
 public:
  using NodeId = int;
  static constexpr NodeId kNone = -1;

  struct Node {
    std::string text;
    NodeId parent = kNone;
    std::vector<NodeId> children;
  };

  NodeId AddRoot(std::string text);
  NodeId AddChild(NodeId parent, std::string text);
  void Clear();

  bool Empty() const { return nodes_.empty(); }
  std::size_t Size() const { return nodes_.size(); }
  const Node& At(NodeId id) const { return nodes_.at(static_cast<std::size_t>(id)); }
  const std::vector<NodeId>& Roots() const { return roots_; }
  int Depth(NodeId id) const;

  // One node per line in pre-order, indented by indent spaces per depth level.
  std::string Dump(int indent = 2) const;

 private:
  std::vector<Node> nodes_;
  std::vector<NodeId> roots_;
};

}  // namespace sv
