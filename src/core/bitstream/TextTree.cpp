#include "bitstream/TextTree.h"

#include <stdexcept>

namespace sv {

TextTree::NodeId TextTree::AddRoot(std::string text) {
  nodes_.push_back(Node{std::move(text), kNone, {}});
  NodeId id = static_cast<NodeId>(nodes_.size() - 1);
  roots_.push_back(id);
  return id;
}

TextTree::NodeId TextTree::AddChild(NodeId parent, std::string text) {
  if (parent < 0 || static_cast<std::size_t>(parent) >= nodes_.size())
    throw std::out_of_range("TextTree::AddChild");
  nodes_.push_back(Node{std::move(text), parent, {}});
  NodeId id = static_cast<NodeId>(nodes_.size() - 1);
  nodes_[static_cast<std::size_t>(parent)].children.push_back(id);
  return id;
}

void TextTree::Clear() {
  nodes_.clear();
  roots_.clear();
}

int TextTree::Depth(NodeId id) const {
  int d = 0;
  for (NodeId p = At(id).parent; p != kNone; p = At(p).parent) ++d;
  return d;
}

std::string TextTree::Dump(int indent) const {
  std::string out;
  std::vector<std::pair<NodeId, int>> stack;
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    const Node& n = At(id);
    out.append(static_cast<std::size_t>(depth * indent), ' ');
    out += n.text;
    out += '\n';
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  return out;
}

}  // namespace sv
