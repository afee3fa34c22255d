/*
 * Tests name generation, file name extraction, error reporting and random draws. The name counters
 * and the random generator are state shared by the whole process, so the tests use their own
 * prefixes, reseed before comparing sequences, and call both from four threads at once.
 */
#include <gtest/gtest.h>
#include "Core/Utilities/Tools.h"

#include <set>
#include <thread>
#include <vector>

using namespace Vantrel3;

TEST(NameGenerator, CountsPerPrefixFromZero) {
    // Prefixes unique to this test, so other tests in the process do not interfere.
    EXPECT_EQ(NameGenerator::generate_name("TestPrefixA"), "TestPrefixA_0");
    EXPECT_EQ(NameGenerator::generate_name("TestPrefixA"), "TestPrefixA_1");
    EXPECT_EQ(NameGenerator::generate_name("TestPrefixB"), "TestPrefixB_0");
    // The empty prefix has its own counter too, so this test must be the first in the process to
    // use it.
    EXPECT_EQ(NameGenerator::generate_name(""), "_0");
    EXPECT_EQ(NameGenerator::generate_name(""), "_1");
}

TEST(NameGenerator, ConcurrentCallersGetDistinctNames) {
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> got(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends only to its own element of got, which is sized beforehand, so no
            // lock is needed.
            for (int i = 0; i < 200; ++i) got[t].push_back(NameGenerator::generate_name("Concurrent"));
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (auto& v : got) all.insert(v.begin(), v.end());
    // 4 threads times 200 names; a duplicate would collapse in the set and lower the count.
    EXPECT_EQ(all.size(), 800u);
}

TEST(GetFileName, Separators) {
    // A backslash separates only when there is no slash: "a/b\\c" gives "b\\c".
    const std::pair<const char*, const char*> cases[] = {
        {"/s/Core/x.txt", "x.txt"}, {"C:\\work\\y.txt", "y.txt"}, {"plain", "plain"},
        {"a\\b/c", "c"},            {"a/b\\c", "b\\c"},          {"dir/", ""},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(get_file_name(in), out) << in;
}

static void failing_function() { VANTREL3_THROW("some message " << 42); }

TEST(ErrorLine, WritesLineThenThrowsMessageAlone) {
    testing::internal::CaptureStderr();
    try {
        failing_function();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "some message 42");
    }
    std::string line = testing::internal::GetCapturedStderr();
    // rfind from position 0 matches only at the start, so the line must open with the bare file
    // name, without directories.
    EXPECT_TRUE(line.rfind("ToolsTest.cpp ", 0) == 0) << line;
    EXPECT_NE(line.find(" failing_function some message 42\n"), std::string::npos) << line;
}

TEST(RandomGenerator, RangeAndRepeatableWithHook) {
    detail::seed_random_generator19937(7);
    std::vector<double> a;
    for (int i = 0; i < 100; ++i) a.push_back(random_generator19937(2.0, 3.0));
    detail::seed_random_generator19937(7);
    for (int i = 0; i < 100; ++i) {
        double r = random_generator19937(2.0, 3.0);
        EXPECT_EQ(r, a[i]);
        EXPECT_GE(r, 2.0);
        EXPECT_LT(r, 3.0);
    }
}

TEST(RandomGenerator, SafeFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<double> sums(4, 0.0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) sums[t] += random_generator19937(0, 1);
        });
    for (auto& th : threads) th.join();
    // The mean of 20000 uniform draws has a standard deviation near 0.002, so 0.02 leaves about
    // ten of them.
    for (double s : sums) EXPECT_NEAR(s / 20000, 0.5, 0.02);
}
