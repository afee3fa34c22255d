#pragma once
// Helpers shared by the C++ test programs of every layer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace test_support {

// What error_text gives when the call throws nothing.
inline const char* const no_exception_text = "<no exception>";

// Runs `f` and returns the text of the E it throws (E or a subclass), or
// no_exception_text when it throws nothing. Exceptions of other types pass
// through to the test, which then fails on them.
template <class E = std::runtime_error, class F> std::string error_text(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e.what();
    }
    return no_exception_text;
}

// Like error_text, but the exception must be exactly an E, not a subclass
// (std::out_of_range is no answer where std::runtime_error is wanted).
// Anything else - another type, or no exception - is recorded as a test
// failure and gives an empty text.
template <class E = std::runtime_error, class F> std::string exact_error_text(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        EXPECT_EQ(typeid(e), typeid(E)) << e.what();
        return e.what();
    } catch (...) {
        ADD_FAILURE() << "unexpected exception type";
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace test_support

using test_support::error_text;
using test_support::exact_error_text;
