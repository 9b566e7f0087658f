#include "bitstream/TextTree.h"

#include <stdexcept>
#include <utility>

namespace sv {

const TextTree::Rec& TextTree::Get(NodeId id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= nodes_.size()) throw std::out_of_range("TextTree::At");
  return nodes_[static_cast<std::size_t>(id)];
}

TextTree::NodeId TextTree::Add(NodeId parent, std::string_view text) {
  const NodeId id = static_cast<NodeId>(nodes_.size());
  nodes_.push_back({text_.size(), static_cast<std::uint32_t>(text.size()), parent, kNone, kNone, kNone});
  text_.append(text);
  return id;
}

TextTree::NodeId TextTree::AddRoot(std::string_view text) {
  const NodeId id = Add(kNone, text);
  roots_.push_back(id);
  return id;
}

TextTree::NodeId TextTree::AddChild(NodeId parent, std::string_view text) {
  if (parent < 0 || static_cast<std::size_t>(parent) >= nodes_.size())
    throw std::out_of_range("TextTree::AddChild");
  const NodeId id = Add(parent, text);
  Rec& p = nodes_[static_cast<std::size_t>(parent)];
  if (p.lastChild == kNone)
    p.firstChild = id;
  else
    nodes_[static_cast<std::size_t>(p.lastChild)].next = id;
  p.lastChild = id;
  return id;
}

void TextTree::Clear() {
  nodes_.clear();
  text_.clear();
  roots_.clear();
}

std::string_view TextTree::Text(NodeId id) const {
  const Rec& r = Get(id);
  return std::string_view(text_).substr(r.offset, r.length);
}

std::vector<TextTree::NodeId> TextTree::Children(NodeId id) const {
  std::vector<NodeId> out;
  for (NodeId c = Get(id).firstChild; c != kNone; c = nodes_[static_cast<std::size_t>(c)].next) out.push_back(c);
  return out;
}

TextTree::Node TextTree::At(NodeId id) const {
  return Node{std::string(Text(id)), Get(id).parent, Children(id)};
}

int TextTree::Depth(NodeId id) const {
  int d = 0;
  for (NodeId p = Get(id).parent; p != kNone; p = Get(p).parent) ++d;
  return d;
}

std::string TextTree::Dump(int indent) const {
  std::string out;
  out.reserve(text_.size() + nodes_.size() * 8);
  // Pre-order over the sibling links: each stack entry is the next node to
  // print at its depth.
  std::vector<std::pair<NodeId, int>> stack;
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    const Rec& n = Get(id);
    out.append(static_cast<std::size_t>(depth * indent), ' ');
    out.append(text_, n.offset, n.length);
    out += '\n';
    if (n.next != kNone && n.parent != kNone) stack.emplace_back(n.next, depth);
    if (n.firstChild != kNone) stack.emplace_back(n.firstChild, depth + 1);
  }
  return out;
}

}  // namespace sv
