/*
 * Tests of the shared helpers. CallProcTest adds a sink to the global logging core for each test
 * and removes it in TearDown, so every record call_proc writes lands in capture_backend, where it
 * can be checked by severity and by its text after the fixed tag. The split, time and path tests
 * are tables of input and expected output.
 */
#include "navi/shell_utls.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "unilog/err_def.h"

namespace {

// Keeps every record that reaches the logging core: severity and message.
class capture_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    struct entry {
        log_def::level_t level;
        std::string message;
    };

    // A missing severity or message becomes fatal or "", so a record without a severity can never
    // pass as an error.
    void consume(const boost::log::record_view& rec) {
        auto level = boost::log::extract<log_def::level_t>("Severity", rec);
        auto message = boost::log::extract<std::string>("Message", rec);
        entries.push_back({level ? *level : log_def::fatal, message ? *message : ""});
    }

    std::vector<entry> entries;
};

class CallProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        _backend = boost::make_shared<capture_backend>();
        _sink = boost::make_shared<boost::log::sinks::synchronous_sink<capture_backend>>(_backend);
        boost::log::core::get()->add_sink(_sink);
    }
    void TearDown() override { boost::log::core::get()->remove_sink(_sink); }

    // The one record written for a failure, without its tag.
    std::string only_error_text() {
        const std::string tag = "[err: wdra::err_hander::call_proc] : ";
        // Gives back a marker text rather than failing outright, so the EXPECT that follows shows
        // how many records came.
        if (_backend->entries.size() != 1)
            return "<" + std::to_string(_backend->entries.size()) + " records>";
        const auto& e = _backend->entries.front();
        EXPECT_EQ(log_def::error, e.level);
        if (e.message.compare(0, tag.size(), tag) != 0)
            return "<untagged: " + e.message + ">";
        return e.message.substr(tag.size());
    }

    // Records reach the capture through the global core, so this logger needs no setup of its own.
    unilog_logger _logger;
    boost::shared_ptr<capture_backend> _backend;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<capture_backend>> _sink;
};

TEST_F(CallProcTest, NormalReturnIsTrueAndWritesNothing) {
    bool ran = false;
    EXPECT_TRUE(wdra::err_hander::call_proc([&] { ran = true; }, &_logger));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(_backend->entries.empty());
}

// throw_tagged attaches the checked expression, the function and the line, and each shows in the
// diagnostic text, the line as "= 42".
TEST_F(CallProcTest, OurErrorsAreLoggedWithTheirDiagnosticText) {
    auto throw_checked = [] {
        wdra::remote_err err(L"stream length is too large");
        wdra::throw_tagged(err, "body.size() < limit", "wdra::some_task::execute", 42);
    };
    EXPECT_FALSE(wdra::err_hander::call_proc(throw_checked, &_logger));
    const std::string text = only_error_text();
    EXPECT_NE(std::string::npos, text.find("Dynamic exception type:")) << text;
    EXPECT_NE(std::string::npos, text.find("remote_err")) << text;
    EXPECT_NE(std::string::npos, text.find("body.size() < limit")) << text;
    EXPECT_NE(std::string::npos, text.find("wdra::some_task::execute")) << text;
    EXPECT_NE(std::string::npos, text.find("= 42")) << text;

    _backend->entries.clear();
    EXPECT_FALSE(wdra::err_hander::call_proc([] { throw wdra::http_parse_err(L"bad"); }, &_logger));
    EXPECT_NE(std::string::npos, only_error_text().find("http_parse_err"));
}

TEST_F(CallProcTest, OtherExceptionsAreLoggedByWhatOrAsUnknown) {
    EXPECT_FALSE(wdra::err_hander::call_proc([] { throw std::runtime_error("boom"); }, &_logger));
    EXPECT_EQ("boom", only_error_text());

    _backend->entries.clear();
    // A thrown int is neither of our errors nor a std::exception, so it falls to the catch-all
    // text.
    EXPECT_FALSE(wdra::err_hander::call_proc([] { throw 7; }, &_logger));
    EXPECT_EQ("UNKONW ERR", only_error_text());
}

// Without a logger the answer is still false and nothing is written.
TEST_F(CallProcTest, NullLoggerFailsSilently) {
    EXPECT_FALSE(wdra::err_hander::call_proc([] { throw 7; }, nullptr));
    EXPECT_FALSE(wdra::err_hander::call_proc([] { throw wdra::logic_err(L"x"); }, nullptr));
    EXPECT_TRUE(_backend->entries.empty());
}

TEST(SplitStringTest, Pieces) {
    const struct {
        std::string text, separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a|b|", "|", {"a", "b", ""}},
        {"a||b", "|", {"a", "", "b"}},
        {"|a", "|", {"", "a"}},
        {"", "|", {""}},
        {"abc", "|", {"abc"}},
        {"a<>b<>c", "<>", {"a", "b", "c"}},
        {"a<b", "<>", {"a<b"}},
        {"abc", "", {"abc"}},
    };
    // pieces starts with "kept" to show that split_string appends and never clears.
    for (const auto& c : cases) {
        std::vector<std::string> pieces = {"kept"};
        split_string(c.text, c.separator, pieces);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(expected, pieces) << "\"" << c.text << "\" at \"" << c.separator << "\"";
    }
}

// TZ is forced to UTC so local time equals UTC whatever the machine's zone is, then restored or
// removed; hours, minutes and seconds print without zero padding.
TEST(LocalTimeTextTest, NoZerosForTimeOfDay) {
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ("2010-08-05 9:5:7", local_time_text(1280999107));
    EXPECT_EQ("1999-12-31 23:59:59", local_time_text(946684799));
    EXPECT_EQ("", local_time_text(std::numeric_limits<std::int64_t>::max()));
    if (old_tz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace

// Cases cover a doubled slash (turned but not folded), doubled backslashes, an odd run of three, a
// leading slash and the empty text.
TEST(ToBackslashPathTest, PairsFoldThenSlashesTurnThenLowerCase) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } rows[] = {
        {L"C:/Data//Game", L"c:\\data\\\\game"},  // a doubled slash stays doubled
        {L"C:\\\\Data\\\\Flash", L"c:\\data\\flash"},
        {L"\\\\\\a", L"\\\\a"},  // three backslashes: one pair folds, one stays
        {L"/Home/User", L"\\home\\user"},
        {L"", L""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.out, to_backslash_path(r.in)) << r.in;
}
