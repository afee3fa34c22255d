#pragma once
// A trie over sequences of 64-bit words with one datum per sequence: the
// Pauli operator's index from a term's key words to the term's slot.
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Pauli/PauliTerm.h"

namespace Vantrel3 {
namespace HamiltonianPauli {

class SequenceTreeNode {
public:
    SequenceTreeNode() = default;
    SequenceTreeNode(SequenceTreeNode const& other);
    SequenceTreeNode& operator=(SequenceTreeNode const& other);

    std::unordered_map<size_t, std::unique_ptr<SequenceTreeNode>> children;
    size_t data = 0;
    bool has_data = false;
};

class SequenceTree {
public:
    using NodePtr = std::unique_ptr<SequenceTreeNode>;

    SequenceTree();
    SequenceTree(SequenceTree const& other);
    SequenceTree& operator=(SequenceTree const& other);
    SequenceTree(SequenceTree&&) noexcept = default;
    SequenceTree& operator=(SequenceTree&&) noexcept = default;

    SequenceTreeNode* insertSequence(NodePtr& node, std::vector<size_t> const& seq, size_t pos, size_t value);
    void insert(std::vector<size_t> const& seq, size_t value);

    size_t* insert_without_data(NodePtr& node, std::vector<size_t> const& seq, size_t pos);

    bool find_or_insert_without_data(NodePtr& node, std::vector<size_t> const& seq, size_t pos);
    bool find_or_insert_without_data(std::vector<size_t> const& seq);
    bool find_or_insert_hash_key_without_val(KeyType const& key);

    bool findSequence(NodePtr const& node, std::vector<size_t> const& seq, size_t pos);
    bool find(std::vector<size_t> const& seq);
    bool find(KeyType const& key);
    // Lookup that records nothing: safe for concurrent readers. Returns
    // whether the sequence is present; its datum goes to *value.
    bool find_const(std::vector<size_t> const& seq, size_t* value) const;

    // True when a and b are the same sequence and it is present with data.
    bool isEqual(std::vector<size_t> const& a, std::vector<size_t> const& b);

    void delete_without_free_node(NodePtr& node, std::vector<size_t> const& seq, size_t pos);
    void delete_without_free_node(std::vector<size_t> const& seq);
    void delete_hash_key_without_free_node(KeyType const& key);

    size_t get_result() const { return m_result; }
    void set_data(size_t value);

    void printTree() const;
    void printTree(SequenceTreeNode const* node, std::vector<size_t>& path, size_t depth) const;
    std::string sequenceToString(std::vector<size_t> const& seq) const;

private:
    NodePtr m_root;
    size_t* m_data_slot = nullptr;
    size_t m_result = 0;
};

} // namespace HamiltonianPauli
} // namespace Vantrel3
