#include "dos/rb_tree.h"

namespace {

constexpr std::_Rb_tree_color RED = std::_S_red;
constexpr std::_Rb_tree_color BLACK = std::_S_black;

bool is_red(const TreeNode* x) {
    return x != nullptr && x->_M_color == RED;
}

// Turns the edge from x to its right child y the other way: y takes x's
// place and x becomes y's left child.
void rotate_left(TreeNode* x, TreeNode*& root) {
    TreeNode* y = x->_M_right;
    x->_M_right = y->_M_left;
    if (y->_M_left != nullptr) {
        y->_M_left->_M_parent = x;
    }
    y->_M_parent = x->_M_parent;
    if (x == root) {
        root = y;
    } else if (x == x->_M_parent->_M_left) {
        x->_M_parent->_M_left = y;
    } else {
        x->_M_parent->_M_right = y;
    }
    y->_M_left = x;
    x->_M_parent = y;
}

void rotate_right(TreeNode* x, TreeNode*& root) {
    TreeNode* y = x->_M_left;
    x->_M_left = y->_M_right;
    if (y->_M_right != nullptr) {
        y->_M_right->_M_parent = x;
    }
    y->_M_parent = x->_M_parent;
    if (x == root) {
        root = y;
    } else if (x == x->_M_parent->_M_right) {
        x->_M_parent->_M_right = y;
    } else {
        x->_M_parent->_M_left = y;
    }
    y->_M_right = x;
    x->_M_parent = y;
}

} // namespace

const TreeNode* tree_next(const TreeNode* x) {
    if (x->_M_right != nullptr) {
        x = x->_M_right;
        while (x->_M_left != nullptr) {
            x = x->_M_left;
        }
        return x;
    }
    const TreeNode* up = x->_M_parent;
    while (x == up->_M_right) {
        x = up;
        up = up->_M_parent;
    }
    // Climbing from the rightmost node of a tree whose root has no right
    // child ends with x at the header and up at the root: the header is next.
    return x->_M_right != up ? up : x;
}

const TreeNode* tree_previous(const TreeNode* x) {
    if (x->_M_color == RED && x->_M_parent->_M_parent == x) {
        return x->_M_right; // x is the header: red, and its root's parent
    }
    if (x->_M_left != nullptr) {
        x = x->_M_left;
        while (x->_M_right != nullptr) {
            x = x->_M_right;
        }
        return x;
    }
    const TreeNode* up = x->_M_parent;
    while (x == up->_M_left) {
        x = up;
        up = up->_M_parent;
    }
    return up;
}

void tree_insert(bool insert_left, TreeNode* x, TreeNode* parent, TreeNode& header) {
    TreeNode*& root = header._M_parent;
    x->_M_parent = parent;
    x->_M_left = nullptr;
    x->_M_right = nullptr;
    x->_M_color = RED;
    if (insert_left) {
        parent->_M_left = x; // in an empty tree, the header's leftmost
        if (parent == &header) {
            root = x;
            header._M_right = x;
        } else if (parent == header._M_left) {
            header._M_left = x;
        }
    } else {
        parent->_M_right = x;
        if (parent == header._M_right) {
            header._M_right = x;
        }
    }
    // A red node under a red parent: recolour while the uncle is red, else
    // rotate once or twice; then the root is black.
    while (x != root && is_red(x->_M_parent)) {
        TreeNode* up = x->_M_parent;
        TreeNode* grand = up->_M_parent;
        if (up == grand->_M_left) {
            TreeNode* uncle = grand->_M_right;
            if (is_red(uncle)) {
                up->_M_color = BLACK;
                uncle->_M_color = BLACK;
                grand->_M_color = RED;
                x = grand;
                continue;
            }
            if (x == up->_M_right) {
                rotate_left(up, root);
                x = up;
                up = x->_M_parent;
            }
            up->_M_color = BLACK;
            grand->_M_color = RED;
            rotate_right(grand, root);
        } else {
            TreeNode* uncle = grand->_M_left;
            if (is_red(uncle)) {
                up->_M_color = BLACK;
                uncle->_M_color = BLACK;
                grand->_M_color = RED;
                x = grand;
                continue;
            }
            if (x == up->_M_left) {
                rotate_right(up, root);
                x = up;
                up = x->_M_parent;
            }
            up->_M_color = BLACK;
            grand->_M_color = RED;
            rotate_left(grand, root);
        }
    }
    root->_M_color = BLACK;
}
