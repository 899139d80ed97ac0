/*
 * Checks the hand-written line formatter against Boost's format expression. A temporary sink runs
 * both formatters on each probe record. format_one adds that sink, logs one record whose number
 * and time stamp come from constant source attributes, removes the sink and returns both texts.
 * The tests compare our text with the expected line and with the expression's text.
 */
#include "unilog/log_line.h"

#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace {

namespace logging = boost::log;
namespace attrs = boost::log::attributes;
namespace sinks = boost::log::sinks;
namespace pt = boost::posix_time;
using boost::gregorian::date;

// Formats every probe record with the line formatter and with Boost's format
// expression.
class both_formats : public sinks::basic_sink_backend<sinks::synchronized_feeding> {
public:
    void consume(const logging::record_view& rec) {
        std::string ours, expression;
        {
            logging::formatting_ostream out(ours);
            log_def::format_log_line(rec, out);
        }
        {
            logging::formatting_ostream out(expression);
            log_def::log_line_expression()(rec, out);
        }
        // The pair's first text is format_log_line's and its second is the expression's, which is
        // the order the tests compare them in.
        lines.emplace_back(ours, expression);
    }
    std::vector<std::pair<std::string, std::string>> lines;
};

// The lines of one record with the given number, time stamp and message.
std::pair<std::string, std::string> format_one(unsigned int number, const pt::ptime& stamp,
                                               const std::string& message) {
    auto backend = boost::make_shared<both_formats>();
    auto sink = boost::make_shared<sinks::synchronous_sink<both_formats>>(backend);
    // Only records carrying "line probe" reach this backend, so records that other code logs while
    // the sink is added are kept out and the one-line check below holds.
    sink->set_filter(logging::expressions::has_attr("line probe"));
    logging::core::get()->add_sink(sink);
    logging::sources::logger lg;
    // A source's attributes win over the process's clock and counter.
    lg.add_attribute("line probe", attrs::constant<bool>(true));
    // These source attributes hide any global "Line #" counter and "TimeStamp" clock, so each
    // record gets exactly the given number and time.
    lg.add_attribute("Line #", attrs::constant<unsigned int>(number));
    lg.add_attribute("TimeStamp", attrs::constant<pt::ptime>(stamp));
    BOOST_LOG(lg) << message;
    // The sink is removed before returning, so sinks do not pile up in the core and each call's
    // backend only ever sees its own record.
    logging::core::get()->remove_sink(sink);
    EXPECT_EQ(1u, backend->lines.size());
    // If no line arrived, two empty strings are returned instead of reading front() of an empty
    // vector; the failed EXPECT above already reports it.
    return backend->lines.empty() ? std::make_pair(std::string(), std::string()) : backend->lines.front();
}

TEST(LogLine, WritesTheRecordNumberTimeStampAndMessageAsTheFormatExpressionDoes) {
    struct row {
        unsigned int number;
        pt::ptime stamp;
        std::string message;
        std::string line;
    };
    // The rows cover number zero with an empty message, the largest unsigned int with 999999
    // microseconds, non-ASCII text, and a newline kept as is. Microseconds are padded to six
    // digits, so 7 becomes "000007".
    const row rows[] = {
        {42, pt::ptime(date(2026, 12, 5), pt::hours(3) + pt::minutes(4) + pt::seconds(5) + pt::microseconds(7)),
         "use mem cache", "42: [2026-Dec-05 03:04:05.000007] - use mem cache"},
        {0, pt::ptime(date(2000, 1, 1)), "", "0: [2000-Jan-01 00:00:00.000000] - "},
        {4294967295u, pt::ptime(date(2099, 12, 31), pt::hours(23) + pt::minutes(59) + pt::seconds(59) +
                                                        pt::microseconds(999999)),
         "[err: wdra::CMainDlg::CloseDialog] : 中文",
         "4294967295: [2099-Dec-31 23:59:59.999999] - [err: wdra::CMainDlg::CloseDialog] : 中文"},
        {7, pt::ptime(date(2024, 2, 29), pt::hours(12) + pt::microseconds(500000)), "a\nb",
         "7: [2024-Feb-29 12:00:00.500000] - a\nb"},
    };
    for (const row& r : rows) {
        const auto lines = format_one(r.number, r.stamp, r.message);
        EXPECT_EQ(r.line, lines.first);
        // Besides matching the expected text, our line must equal the expression's line byte for
        // byte.
        EXPECT_EQ(lines.second, lines.first);
    }
    // Every month's abbreviation is checked only against the expression's output.
    for (int month = 1; month <= 12; ++month) {
        const auto lines = format_one(1, pt::ptime(date(2026, month, 10), pt::seconds(1)), "m");
        EXPECT_EQ(lines.second, lines.first) << month;
    }
}

TEST(LogLine, AnOddTimeStampIsWrittenAsTheFormatExpressionWritesIt) {
    // For not-a-date-time and positive infinity only the prefix is fixed; the rest must simply
    // equal what the expression writes.
    for (const pt::ptime& odd : {pt::ptime(pt::not_a_date_time), pt::ptime(pt::pos_infin)}) {
        const auto lines = format_one(3, odd, "x");
        EXPECT_EQ(lines.second, lines.first);
        // rfind with start 0 returns 0 only when the line begins with "3: [".
        EXPECT_EQ(0u, lines.first.rfind("3: [", 0)) << lines.first;
    }
}

}  // namespace
