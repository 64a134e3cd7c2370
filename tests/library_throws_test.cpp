// The stub's own throw helpers (app/library_throws.cpp), linked into this
// test as into setup32: the standard library's misuse reports arrive as an
// Exception with the runtime's message, formatted arguments included, and
// the type-named errors keep their types.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace {

struct MisuseCase {
    const char* name;
    std::function<void()> misuse;
    std::string message;
};

void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.name; }

class LibraryThrowsTest : public testing::TestWithParam<MisuseCase> {};

TEST_P(LibraryThrowsTest, ReportsTheRuntimesMessageAsAnException) {
    try {
        GetParam().misuse();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
        EXPECT_STREQ(static_cast<const std::exception&>(e).what(), GetParam().message.c_str());
    }
}

// Kept out of the optimiser's sight, so that each call reaches the runtime.
volatile std::size_t position = 7;

INSTANTIATE_TEST_SUITE_P(
    Misuse, LibraryThrowsTest,
    testing::Values(
        MisuseCase{"substr", [] { (void)std::string("abc").substr(position); },
                   "basic_string::substr: __pos (which is 7) > this->size() (which is 3)"},
        MisuseCase{"at", [] { (void)std::vector<int>(2).at(position); },
                   "vector::_M_range_check: __n (which is 7) >= this->size() (which is 2)"},
        MisuseCase{"reserve", [] { std::vector<int>().reserve(std::vector<int>().max_size() + position); },
                   "vector::reserve"},
        MisuseCase{"create", [] { std::string s; s.reserve(s.max_size() + position); },
                   "basic_string::_M_create"}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

TEST(LibraryThrows, TypeNamedErrorsKeepTheirTypes) {
    EXPECT_THROW(std::__throw_bad_alloc(), std::bad_alloc);
    EXPECT_THROW(std::__throw_bad_array_new_length(), std::bad_array_new_length);
    EXPECT_THROW(std::function<void()>()(), std::bad_function_call);
}

TEST(LibraryThrows, CutsAnOverlongMessageShort) {
    const std::string name(2000, 'n');
    try {
        std::__throw_out_of_range_fmt("%s: %zu%%", name.c_str(), std::size_t{12});
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), name.substr(0, 511));
    }
}

}  // namespace
