/*
 * Keeps size_t values under sequences of size_t in a trie: each element selects a child in a
 * node's hash map, and the node reached last holds the datum. Two members carry results between
 * calls. A successful non-const lookup leaves its datum in m_result, and an insertion without data
 * leaves m_data_slot pointing into its node for set_data to fill. A caller of
 * find_or_insert_without_data therefore finds the datum in m_result after true and calls set_data
 * after false. Deletion keeps the nodes, so that pointer stays valid until the tree is assigned to
 * or destroyed.
 */
#include "Pauli/SequenceTree.h"

#include <iostream>
#include <stdexcept>

namespace Vantrel3 {
namespace HamiltonianPauli {

namespace {
std::vector<size_t> words_of(KeyType const& key) {
    return std::vector<size_t>(key.words().begin(), key.words().end());
}
} // namespace

SequenceTreeNode::SequenceTreeNode(SequenceTreeNode const& other) : data(other.data), has_data(other.has_data) {
    // Children are owned by unique_ptr, so each one is cloned; the clone runs this constructor
    // again for its own children.
    for (auto const& [k, child] : other.children) children.emplace(k, std::make_unique<SequenceTreeNode>(*child));
}

SequenceTreeNode& SequenceTreeNode::operator=(SequenceTreeNode const& other) {
    if (this == &other) return *this;
    // The clones are built in a local map first, so an allocation that throws leaves this node as
    // it was.
    std::unordered_map<size_t, std::unique_ptr<SequenceTreeNode>> copy;
    for (auto const& [k, child] : other.children) copy.emplace(k, std::make_unique<SequenceTreeNode>(*child));
    children = std::move(copy);
    data = other.data;
    has_data = other.has_data;
    return *this;
}

SequenceTree::SequenceTree() : m_root(std::make_unique<SequenceTreeNode>()) {}

// The other tree's slot points into its own nodes. The copy starts with none, so set_data throws
// here until this tree inserts a sequence without data itself.
SequenceTree::SequenceTree(SequenceTree const& other)
    : m_root(std::make_unique<SequenceTreeNode>(*other.m_root)), m_data_slot(nullptr), m_result(other.m_result) {}

SequenceTree& SequenceTree::operator=(SequenceTree const& other) {
    if (this == &other) return *this;
    m_root = std::make_unique<SequenceTreeNode>(*other.m_root);
    m_data_slot = nullptr;
    m_result = other.m_result;
    return *this;
}

SequenceTreeNode* SequenceTree::insertSequence(NodePtr& node, std::vector<size_t> const& seq, size_t pos,
                                               size_t value) {
    SequenceTreeNode* cur = node.get();
    for (size_t i = pos; i < seq.size(); ++i) {
        auto& child = cur->children[seq[i]];
        if (!child) child = std::make_unique<SequenceTreeNode>();
        cur = child.get();
    }
    // An empty sequence ends at the starting node itself; a datum already there is overwritten.
    cur->has_data = true;
    cur->data = value;
    return cur;
}

void SequenceTree::insert(std::vector<size_t> const& seq, size_t value) { insertSequence(m_root, seq, 0, value); }

size_t* SequenceTree::insert_without_data(NodePtr& node, std::vector<size_t> const& seq, size_t pos) {
    SequenceTreeNode* cur = node.get();
    for (size_t i = pos; i < seq.size(); ++i) {
        auto& child = cur->children[seq[i]];
        if (!child) child = std::make_unique<SequenceTreeNode>();
        cur = child.get();
    }
    // The node counts as filled from here on although data still holds its former value, so
    // set_data has to follow before the sequence is looked up.
    cur->has_data = true;
    m_data_slot = &cur->data;
    return m_data_slot;
}

bool SequenceTree::find_or_insert_without_data(NodePtr& node, std::vector<size_t> const& seq, size_t pos) {
    NodePtr* cur = &node;
    for (size_t i = pos; i < seq.size(); ++i) {
        auto it = (*cur)->children.find(seq[i]);
        if (it == (*cur)->children.end()) {
            // Only the missing tail is built: with {1} stored and {1, 2, 3} asked for, the miss
            // comes at i = 1, and nodes 2 and 3 are added below node 1.
            insert_without_data(*cur, seq, i);
            return false;
        }
        cur = &it->second;
    }
    SequenceTreeNode* end = cur->get();
    if (end->has_data) {
        m_result = end->data;
        return true;
    }
    // The path exists without a datum, for instance as a prefix of a longer sequence or after a
    // deletion, so its node is reused.
    end->has_data = true;
    m_data_slot = &end->data;
    return false;
}

bool SequenceTree::find_or_insert_without_data(std::vector<size_t> const& seq) {
    return find_or_insert_without_data(m_root, seq, 0);
}

bool SequenceTree::find_or_insert_hash_key_without_val(KeyType const& key) {
    return find_or_insert_without_data(m_root, words_of(key), 0);
}

bool SequenceTree::findSequence(NodePtr const& node, std::vector<size_t> const& seq, size_t pos) {
    SequenceTreeNode const* cur = node.get();
    for (size_t i = pos; i < seq.size(); ++i) {
        auto it = cur->children.find(seq[i]);
        if (it == cur->children.end()) return false;
        cur = it->second.get();
    }
    // A prefix is not a stored sequence: after {1, 2} is inserted, {1} reaches a node and still
    // fails here, with m_result unchanged.
    if (!cur->has_data) return false;
    m_result = cur->data;
    return true;
}

bool SequenceTree::find(std::vector<size_t> const& seq) { return findSequence(m_root, seq, 0); }

bool SequenceTree::find(KeyType const& key) { return findSequence(m_root, words_of(key), 0); }

bool SequenceTree::find_const(std::vector<size_t> const& seq, size_t* value) const {
    SequenceTreeNode const* cur = m_root.get();
    for (size_t e : seq) {
        auto it = cur->children.find(e);
        if (it == cur->children.end()) return false;
        cur = it->second.get();
    }
    if (!cur->has_data) return false;
    if (value) *value = cur->data;
    return true;
}

bool SequenceTree::isEqual(std::vector<size_t> const& a, std::vector<size_t> const& b) {
    if (a != b) return false;
    return find(a);
}

void SequenceTree::delete_without_free_node(NodePtr& node, std::vector<size_t> const& seq, size_t pos) {
    SequenceTreeNode* cur = node.get();
    for (size_t i = pos; i < seq.size(); ++i) {
        auto it = cur->children.find(seq[i]);
        if (it == cur->children.end()) return;
        cur = it->second.get();
    }
    cur->data = ~size_t{0};
    // Lookups test this flag, not data; the node stays because longer sequences may run through
    // it.
    cur->has_data = false;
}

void SequenceTree::delete_without_free_node(std::vector<size_t> const& seq) { delete_without_free_node(m_root, seq, 0); }

void SequenceTree::delete_hash_key_without_free_node(KeyType const& key) {
    delete_without_free_node(m_root, words_of(key), 0);
}

void SequenceTree::set_data(size_t value) {
    if (!m_data_slot)
        throw std::runtime_error("SequenceTree::set_data: no sequence is waiting for its datum");
    *m_data_slot = value;
}

void SequenceTree::printTree() const {
    std::vector<size_t> path;
    printTree(m_root.get(), path, 0);
}

void SequenceTree::printTree(SequenceTreeNode const* node, std::vector<size_t>& path, size_t depth) const {
    if (node->has_data) {
        std::cout << "seq(key):" << sequenceToString(path) << std::endl;
        std::cout << "data(val):" << node->data << "\n";
    }
    // The map is unordered, so siblings print in no fixed order.
    for (auto const& [k, child] : node->children) {
        path.push_back(k);
        printTree(child.get(), path, depth + 1);
        path.pop_back();
    }
}

std::string SequenceTree::sequenceToString(std::vector<size_t> const& seq) const {
    std::string s;
    for (size_t e : seq) {
        s += std::to_string(e);
        s += ",";
    }
    if (!s.empty()) s.pop_back();
    return s;
}

} // namespace HamiltonianPauli
} // namespace Vantrel3
