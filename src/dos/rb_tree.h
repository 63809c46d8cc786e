// The red-black tree steps that libstdc++'s std::set and std::map leave to
// its library (which the DOS build does not link), on its own node type:
// cxx_support.cpp gives them the library's names in the DOS build, and the
// host tests call them as they are. They call nothing else.
//
// The tree hangs off a header node: its parent is the root, its left the
// leftmost node and its right the rightmost; it is red, so that it is told
// apart from a root, whose parent it is. An empty tree's header points to
// itself left and right, and has no root.
#pragma once

#include <bits/stl_tree.h>

using TreeNode = std::_Rb_tree_node_base;

// The node after x in order; after the rightmost one, the header.
const TreeNode* tree_next(const TreeNode* x);
// The node before x in order; before the header, the rightmost node.
const TreeNode* tree_previous(const TreeNode* x);

// Links the new node x as the left (insert_left) or right child of parent,
// which has no child on that side (parent is the header in an empty tree),
// and restores the tree's balance and the header's links.
void tree_insert(bool insert_left, TreeNode* x, TreeNode* parent, TreeNode& header);
