/*
 * Exercises a tree that maps sequences of integers to one number each, including the packed keys
 * of Pauli terms. A successful find remembers the datum for get_result, and a failed
 * find_or_insert leaves a pending slot that set_data then fills, so the order of these calls
 * matters. Deleting drops the datum but leaves the rest of the tree usable.
 */
#include <gtest/gtest.h>

#include "Pauli/SequenceTree.h"

using namespace Vantrel3::HamiltonianPauli;
using Seq = std::vector<size_t>;

TEST(SequenceTree, InsertFindDeleteAndReinsert) {
    SequenceTree t;
    t.insert({}, 5);
    ASSERT_TRUE(t.find(Seq{}));
    EXPECT_EQ(t.get_result(), 5u);

    t.insert({1, 2}, 7);
    EXPECT_FALSE(t.find(Seq{1}));  // shared prefix node has no datum
    t.insert({1}, 8);
    ASSERT_TRUE(t.find(Seq{1}));
    EXPECT_EQ(t.get_result(), 8u);

    // Both top bits are set, as in a key word with Z on qubit 31, so elements must be kept at full
    // 64-bit width.
    const size_t big = size_t{3} << 62;
    // The false result means the path was just created; set_data must follow to give it a value.
    EXPECT_FALSE(t.find_or_insert_without_data(Seq{big, 1}));
    t.set_data(11);
    ASSERT_TRUE(t.find_or_insert_without_data(Seq{big, 1}));
    EXPECT_EQ(t.get_result(), 11u);

    t.delete_without_free_node(Seq{big, 1});
    EXPECT_FALSE(t.find(Seq{big, 1}));
    t.delete_without_free_node(Seq{9, 9});  // never inserted: nothing changes
    EXPECT_TRUE(t.find(Seq{1, 2}));
    EXPECT_FALSE(t.find_or_insert_without_data(Seq{big, 1}));
    t.set_data(12);
    ASSERT_TRUE(t.find(Seq{big, 1}));
    EXPECT_EQ(t.get_result(), 12u);
}

TEST(SequenceTree, KeysAsSequences) {
    SequenceTree t;
    PauliTerm a("X0 Z40", 1.0);
    // Qubit 40 makes this key two words long, hence a sequence of two elements.
    EXPECT_FALSE(t.find_or_insert_hash_key_without_val(a.key()));
    t.set_data(3);
    EXPECT_TRUE(t.find(a.key()));
    EXPECT_EQ(t.get_result(), 3u);
    t.delete_hash_key_without_free_node(a.key());
    EXPECT_FALSE(t.find(a.key()));
}

TEST(SequenceTree, IsEqualComparesTheElements) {
    SequenceTree t;
    t.insert({1, 2}, 1);
    t.insert({3, 4}, 2);
    t.insert({5}, 3);
    EXPECT_TRUE(t.isEqual({1, 2}, {1, 2}));
    EXPECT_FALSE(t.isEqual({1, 2}, {3, 4}));  // both present, but different sequences
    EXPECT_FALSE(t.isEqual({1, 2}, {5}));
    EXPECT_FALSE(t.isEqual({7, 7}, {7, 7}));  // absent
}

TEST(SequenceTree, CopiesAreIndependentAndHaveNoPendingSlot) {
    SequenceTree t;
    t.insert({1}, 1);
    SequenceTree c(t);
    c.insert({2}, 2);
    c.delete_without_free_node(Seq{1});
    EXPECT_TRUE(t.find(Seq{1}));
    EXPECT_FALSE(t.find(Seq{2}));
    // A copy takes over the data but not the slot waiting for set_data.
    EXPECT_THROW(c.set_data(4), std::runtime_error);
    t = c;
    EXPECT_FALSE(t.find(Seq{1}));
    EXPECT_TRUE(t.find(Seq{2}));
}

TEST(SequenceTree, PrintsSequencesWithData) {
    SequenceTree t;
    t.insert({1, 3}, 7);
    testing::internal::CaptureStdout();
    t.printTree();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "seq(key):1,3\ndata(val):7\n");
    EXPECT_EQ(t.sequenceToString({}), "");
    EXPECT_EQ(t.sequenceToString({4, 18446744073709551615ull}), "4,18446744073709551615");
}
