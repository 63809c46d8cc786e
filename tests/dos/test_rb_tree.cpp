/*
 * Builds red-black trees from bare nodes with libstdc++'s link and color fields and checks the
 * insertion and the in-order steps on them. The tests empty a header, insert keys one by one
 * through the same descent, then read the links directly. The header doubles as the end position:
 * its parent link is the root, its left and right links the smallest and largest node.
 */
#include "dos/rb_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct KeyNode {
    TreeNode node; // first: a node's address is its KeyNode's
    int key = 0;
};

// Takes only a node that sits inside a KeyNode. The header is a bare TreeNode without a key, so
// the walks stop before it.
int key_of(const TreeNode* node) {
    return reinterpret_cast<const KeyNode*>(node)->key;
}

struct Tree {
    TreeNode header{};
    std::vector<KeyNode> nodes;
};

// The capacity must cover every later insert: nodes link to each other by address, and a growing
// vector would leave those links dangling. As in libstdc++, the red header can be told from the
// root, which is black.
void make_empty(Tree& tree, std::size_t capacity) {
    tree.header._M_color = std::_S_red;
    tree.header._M_parent = nullptr;
    tree.header._M_left = &tree.header;
    tree.header._M_right = &tree.header;
    tree.nodes.reserve(capacity); // nodes never move
}

// As std::set inserts: down from the root to the empty place of the key.
void insert(Tree& tree, int key) {
    tree.nodes.push_back(KeyNode{{}, key});
    TreeNode* x = &tree.nodes.back().node;
    TreeNode* parent = &tree.header;
    bool left = true;
    // In an empty tree the loop does not run, and the node goes to the left of the header. An
    // equal key goes right, so duplicates would be kept.
    for (TreeNode* at = tree.header._M_parent; at != nullptr;) {
        parent = at;
        left = key < key_of(at);
        at = left ? at->_M_left : at->_M_right;
    }
    tree_insert(left, x, parent, tree.header);
}

// The black nodes on every path down from node, or -1 where the paths
// disagree, a red node has a red child or a child's parent link is wrong.
int black_height(const TreeNode* node) {
    if (node == nullptr) {
        return 1;
    }
    for (const TreeNode* child : {node->_M_left, node->_M_right}) {
        if (child != nullptr && child->_M_parent != node) {
            return -1;
        }
        if (child != nullptr && node->_M_color == std::_S_red && child->_M_color == std::_S_red) {
            return -1;
        }
    }
    int left = black_height(node->_M_left);
    int right = black_height(node->_M_right);
    // Two broken subtrees both give -1 and would pass as equal, hence the separate test for a
    // negative height.
    if (left < 0 || left != right) {
        return -1;
    }
    return left + (node->_M_color == std::_S_black ? 1 : 0);
}

void expect_sound(const Tree& tree, std::vector<int> keys) {
    std::sort(keys.begin(), keys.end());
    const TreeNode* header = &tree.header;
    const TreeNode* root = header->_M_parent;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->_M_parent, header);
    EXPECT_EQ(root->_M_color, std::_S_black);
    EXPECT_GT(black_height(root), 0) << "not a red-black tree";
    // Forward from the leftmost node to the header, and back.
    EXPECT_EQ(key_of(header->_M_left), keys.front());
    EXPECT_EQ(key_of(header->_M_right), keys.back());
    std::vector<int> forward;
    for (const TreeNode* at = header->_M_left; at != header; at = tree_next(at)) {
        forward.push_back(key_of(at));
        // A cycle in the links would otherwise keep the walk going forever.
        ASSERT_LE(forward.size(), keys.size()) << "the walk does not reach the header";
    }
    EXPECT_EQ(forward, keys);
    std::vector<int> backward;
    // The walk stops at the leftmost node, which has nothing before it, so that key is added by
    // hand below.
    for (const TreeNode* at = tree_previous(header); at != header->_M_left;
         at = tree_previous(at)) {
        backward.push_back(key_of(at));
        ASSERT_LE(backward.size(), keys.size());
    }
    backward.push_back(key_of(header->_M_left));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, keys);
}

TEST(RbTreeTest, InsertsKeepTheTreeBalancedInEveryOrder) {
    std::vector<std::vector<int>> orders;
    for (int count : {1, 2, 3, 7, 100, 2000}) {
        std::vector<int> keys(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            keys[static_cast<std::size_t>(k)] = k * 3;
        }
        orders.push_back(keys);
        orders.emplace_back(keys.rbegin(), keys.rend());
        std::shuffle(keys.begin(), keys.end(), std::mt19937(static_cast<unsigned>(count)));
        orders.push_back(keys);
        // Zig-zag: each key between the two ends of what came before.
        std::vector<int> zigzag;
        // With count 7 the keys come as 0, 18, 3, 15, 6, 12, 9; the middle one is added once.
        for (int low = 0, high = count - 1; low <= high; ++low, --high) {
            zigzag.push_back(low * 3);
            if (high != low) {
                zigzag.push_back(high * 3);
            }
        }
        orders.push_back(zigzag);
    }
    for (const std::vector<int>& keys : orders) {
        Tree tree;
        make_empty(tree, keys.size());
        for (int key : keys) {
            insert(tree, key);
        }
        expect_sound(tree, keys);
    }
}

TEST(RbTreeTest, TheHeaderComesAfterTheLastAndBeforeTheFirst) {
    Tree tree;
    make_empty(tree, 1);
    insert(tree, 5);
    const TreeNode* only = tree.header._M_parent;
    EXPECT_EQ(tree.header._M_left, only);
    EXPECT_EQ(tree.header._M_right, only);
    EXPECT_EQ(tree_next(only), &tree.header);
    EXPECT_EQ(tree_previous(&tree.header), only);
}

} // namespace
