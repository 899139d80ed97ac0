/*
 * Exercises the error classes and check functions of err_def.h with gtest. It covers messages kept
 * through construction, what() staying the standard text, catching by each base, and the four tags
 * that throw_tagged and the check functions attach. Whole diagnostic text is read with
 * boost::diagnostic_information and single tags with boost::get_error_info. The check functions
 * run from a table of lambdas that records only whether a wdra_err escaped.
 */
#include "json/err_def.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

namespace {

using wdra::wdra_err;

// Takes the error by value so that throw_tagged, which needs an lvalue, tags this local copy.
// Catching as the wdra_err base lets any class of the family be passed in. The final return is
// reached only if nothing was thrown.
template <class E>
std::string diagnostic_of_thrown(E prepared) {
    try {
        wdra::throw_tagged(prepared, "curl_easy_init()", "wdra::curl_accessor::curl_accessor", 42, 7);
    } catch (const wdra_err& e) {
        return boost::diagnostic_information(e);
    }
    return {};
}

// Non-ASCII wide text is copied unchanged. A null pointer and the default constructor both give
// L"", and the last block checks the same on a thrown copy caught by the base.
TEST(WdraErr, MessageIsKeptAndNullGivesEmpty) {
    EXPECT_STREQ(wdra::sys_err(L"build_cypt_key").message(), L"build_cypt_key");
    EXPECT_STREQ(wdra::logic_err(L"账户信息解析错误").message(), L"账户信息解析错误");
    EXPECT_STREQ(wdra::run_err(nullptr).message(), L"");
    EXPECT_STREQ(wdra::matrix_err().message(), L"");
    try {
        throw wdra::conf_err(nullptr);
    } catch (const wdra_err& e) {
        EXPECT_STREQ(e.message(), L"");
    }
}

// what() comes from std::exception, so it equals a plain std::exception's text whatever message
// was given. The diagnostic text, which includes what(), must not contain the message either.
TEST(WdraErr, WhatIsTheStandardTextNotTheMessage) {
    const std::string standard = std::exception().what();
    EXPECT_EQ(standard, wdra::sys_err(L"secret message").what());
    EXPECT_EQ(standard, http_net_err(L"err code: x").what());
    EXPECT_EQ(std::string::npos,
              boost::diagnostic_information(wdra::sys_err(L"secret message")).find("secret"));
}

// conf_err derives from remote_err, so it is caught as remote_err. sys_err derives straight from
// wdra_err, so it is not. http_net_err lives in the global namespace but still derives from
// wdra_err.
TEST(WdraErr, ClassesAreCaughtByTheirBases) {
    auto caught_as_remote = [](auto err) {
        try { throw err; } catch (const wdra::remote_err&) { return true; } catch (...) { return false; }
    };
    auto caught_as_base = [](auto err) {
        try { throw err; } catch (const wdra_err&) { return true; } catch (...) { return false; }
    };
    EXPECT_TRUE(caught_as_remote(wdra::conf_err(L"x")));
    EXPECT_TRUE(caught_as_remote(wdra::remote_err(L"x")));
    EXPECT_FALSE(caught_as_remote(wdra::sys_err(L"x")));
    EXPECT_TRUE(caught_as_base(wdra::conf_err(L"x")));
    EXPECT_TRUE(caught_as_base(wdra::http_parse_err()));
    EXPECT_TRUE(caught_as_base(http_net_err()));
    EXPECT_TRUE(caught_as_base(wdra::matrix_err()));
    try { throw wdra::run_err(L"x"); } catch (const boost::exception&) { SUCCEED(); }
    try { throw wdra::run_err(L"x"); } catch (const std::exception&) { SUCCEED(); }
}

TEST(WdraErr, DiagnosticTextListsLocationTypeWhatAndTags) {
    const std::string text = diagnostic_of_thrown(wdra::sys_err(L"Failed to create CURL connection\n"));
    // The throw location, type and what() come first, in this order; the tags follow
    // in the library's own order, one line each.
    const std::string head =
        "Throw location unknown (consider using BOOST_THROW_EXCEPTION)\n"
        "Dynamic exception type: wdra::sys_err\n"
        "std::exception::what: std::exception\n";
    // Only the head is compared whole. Each tag line is searched for separately after it, so the
    // tags' order is not fixed by the test.
    EXPECT_EQ(head, text.substr(0, head.size())) << text;
    for (const char* line : {"[tag_express_t*] = curl_easy_init()\n",
                             "[tag_function_t*] = wdra::curl_accessor::curl_accessor\n",
                             "[tag_line_t*] = 42\n", "[tag_errno_t*] = 7\n"})
        EXPECT_NE(std::string::npos, text.find(line, head.size())) << line << "in:\n" << text;
    // The wide message never reaches the narrow diagnostic text.
    EXPECT_EQ(std::string::npos, text.find("CURL connection"));
}

// Copying the caught error checks that the defaulted copy constructor keeps both the boost tags
// and the wide message.
TEST(WdraErr, CopyOfThrownErrorKeepsTagsAndMessage) {
    try {
        wdra::logic_err prepared(L"invoid_js error!");
        wdra::throw_tagged(prepared, "expr", "fn", 9, 3);
    } catch (const wdra::logic_err& e) {
        const wdra::logic_err copy(e);
        EXPECT_EQ(boost::diagnostic_information(e), boost::diagnostic_information(copy));
        EXPECT_STREQ(L"invoid_js error!", copy.message());
        // Asserting first stops the test on a missing tag instead of dereferencing a null pointer.
        ASSERT_NE(nullptr, boost::get_error_info<tag_line>(copy));
        EXPECT_EQ(9, *boost::get_error_info<tag_line>(copy));
    }
}

// One row per check function: whether it throws, and the errno it records.
struct check_case {
    const char* name;
    bool (*run)();  // runs the check, true when it threw
    unsigned long expected_errno;
};

// Gives true only for an exception caught as wdra_err; any other exception leaves the test. Row
// lambdas capture nothing, so they convert to the bool(*)() field.
template <class Fn>
bool throws_wdra(Fn fn) {
    try {
        fn();
    } catch (const wdra_err&) {
        return true;
    }
    return false;
}

// Rows with a passing input also check that the function returns that input unchanged: 5 from
// check_win32 and &h from check_not_equal. The HRESULT-style checks throw only for negative codes,
// so 0 and 1 pass.
TEST(CheckFunctions, ThrowOnlyOnTheFailingCondition) {
    const check_case cases[] = {
        {"win32 ok", [] { return throws_wdra([] { wdra::sys_err e(L"m"); EXPECT_EQ(5, wdra::check_win32(5, e, 0, "x", "f", 1)); }); }, 0},
        {"win32 fails", [] { return throws_wdra([] { wdra::sys_err e(L"m"); wdra::check_win32(0, e, 0, "x", "f", 1); }); }, 0},
        {"hr S_OK", [] { return throws_wdra([] { wdra::run_err e(L"m"); wdra::check_hr_run_err(0, e, "x", "f", 1); }); }, 0},
        {"hr positive", [] { return throws_wdra([] { wdra::run_err e(L"m"); wdra::check_hr_run_err(1, e, "x", "f", 1); }); }, 0},
        {"hr negative", [] { return throws_wdra([] { wdra::run_err e(L"m"); wdra::check_hr_run_err(-2147467259L, e, "x", "f", 1); }); }, 0},
        {"hr logic negative", [] { return throws_wdra([] { wdra::logic_err e(L"m"); wdra::check_hr_logic_err(-1, e, "x", "f", 1); }); }, 0},
        {"hr logic ok", [] { return throws_wdra([] { wdra::logic_err e(L"m"); wdra::check_hr_logic_err(0, e, "x", "f", 1); }); }, 0},
        {"equal ok", [] { return throws_wdra([] { wdra::sys_err e; wdra::check_equal(0, 0, e, "x", "f", 1); }); }, 0},
        {"equal differs", [] { return throws_wdra([] { wdra::sys_err e; wdra::check_equal(6, 0, e, "x", "f", 1); }); }, 0},
        {"not_equal handle", [] { int h = 1; return throws_wdra([&] { wdra::sys_err e; EXPECT_EQ(&h, wdra::check_not_equal(&h, nullptr, e, "x", "f", 1)); }); }, 0},
        {"not_equal null", [] { return throws_wdra([] { wdra::sys_err e; wdra::check_not_equal(static_cast<int*>(nullptr), nullptr, e, "x", "f", 1); }); }, 0},
    };
    // Matches cases index for index, so both lists must keep the same order and count (eleven).
    const bool expected_throw[] = {false, true, false, false, true, true, false, false, true, false, true};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(expected_throw[i], cases[i].run()) << cases[i].name;
}

// errno is set right before the check so that check_win32 records ENOENT in tag_errno. FAIL() runs
// only if nothing was thrown.
TEST(CheckFunctions, ThrownErrorCarriesClassMessageAndSystemCode) {
    try {
        wdra::sys_err prepared(L"build_cypt_key");
        errno = ENOENT;
        // A result of 0 equals the failure value 0, so this throws.
        wdra::check_win32(0, prepared, 0, "CryptAcquireContext(...)", "wdra::encypt::build", 77);
        FAIL();
    } catch (const wdra::sys_err& e) {
        EXPECT_STREQ(L"build_cypt_key", e.message());
        EXPECT_STREQ("CryptAcquireContext(...)", *boost::get_error_info<tag_express>(e));
        EXPECT_STREQ("wdra::encypt::build", *boost::get_error_info<tag_function>(e));
        EXPECT_EQ(77, *boost::get_error_info<tag_line>(e));
        EXPECT_EQ(static_cast<unsigned long>(ENOENT), *boost::get_error_info<tag_errno>(e));
    }
    // errno is set here too, yet check_equal records 0. A default-constructed error carries an
    // empty message.
    try {
        errno = ENOENT;
        wdra::sys_err prepared;
        wdra::check_equal(3, 0, prepared, "curl_easy_setopt(...)", "f", 1);
        FAIL();
    } catch (const wdra::sys_err& e) {
        EXPECT_EQ(0ul, *boost::get_error_info<tag_errno>(e));
        EXPECT_STREQ(L"", e.message());
    }
}

}  // namespace
