/*
 * Formats a Boost.Log record as "<Line #>: [<stamp>] - <message>". format_log_line builds the
 * prefix by hand in a 64-byte buffer filled from its end backwards. It falls back to
 * log_line_expression, the equivalent format expression, only when the stamp is a special value
 * such as not-a-date-time. Both read the "Line #" and "TimeStamp" attributes, whose names come
 * from function-local statics.
 */
#include "unilog/log_line.h"

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/support/date_time.hpp>

namespace logging = boost::log;
namespace expr = boost::log::expressions;

namespace log_def {

namespace {

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes `value` as exactly `width` decimal digits (leading zeros) before `end`.
char* put_digits(char* end, unsigned long long value, int width) {
    // Exactly `width` digits are written from the right. For example, 7 with width 2 gives "07",
    // while 123 with width 2 keeps only "23". The new start is returned.
    for (int i = 0; i < width; ++i) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return end;
}

const logging::attribute_name& stamp_name() {
    static const logging::attribute_name name("TimeStamp");
    return name;
}

}  // namespace

const logging::attribute_name& line_name() {
    static const logging::attribute_name name("Line #");
    return name;
}

const logging::formatter& log_line_expression() {
    static const logging::formatter f =
        expr::format("%1%: [%2%] - %3%") % expr::attr<unsigned int>(line_name()) %
        expr::format_date_time<boost::posix_time::ptime>(stamp_name(), "%Y-%b-%d %H:%M:%S.%f") % expr::smessage;
    return f;
}

void format_log_line(const logging::record_view& rec, logging::formatting_ostream& out) {
    const auto stamp = logging::extract<boost::posix_time::ptime>(stamp_name(), rec);
    // A special stamp has no date fields to take apart, so the expression prints it.
    if (stamp && stamp.get().is_special()) {
        log_line_expression()(rec, out);
        return;
    }
    // The longest prefix is about 44 bytes: a 32-byte bracketed stamp with up to nine fractional
    // digits, ": ", and up to ten digits of an unsigned int. It fits in 64.
    char text[64];
    char* const end = text + sizeof text;
    char* p = end;
    if (stamp) {
        const boost::posix_time::ptime& t = stamp.get();
        const boost::gregorian::date::ymd_type ymd = t.date().year_month_day();
        const boost::posix_time::time_duration tod = t.time_of_day();
        *--p = ']';
        // The fraction's width follows the library's clock resolution, matching %f in the fallback
        // expression.
        p = put_digits(p, static_cast<unsigned long long>(tod.fractional_seconds()),
                       boost::posix_time::time_duration::num_fractional_digits());
        *--p = '.';
        p = put_digits(p, static_cast<unsigned long long>(tod.seconds()), 2);
        *--p = ':';
        p = put_digits(p, static_cast<unsigned long long>(tod.minutes()), 2);
        *--p = ':';
        p = put_digits(p, static_cast<unsigned long long>(tod.hours()), 2);
        *--p = ' ';
        p = put_digits(p, ymd.day, 2);
        *--p = '-';
        // Three bytes are reserved, then the month name is copied into them.
        p -= 3;
        std::char_traits<char>::copy(p, month_names[ymd.month - 1], 3);
        *--p = '-';
        p = put_digits(p, ymd.year, 4);
        *--p = '[';
    } else {
        *--p = ']';
        *--p = '[';
    }
    *--p = ' ';
    *--p = ':';
    const auto line = logging::extract<unsigned int>(line_name(), rec);
    // With no "Line #" attribute, the line starts with ": ".
    if (line) {
        unsigned int n = line.get();
        // The do-while loop writes "0" for record zero.
        do {
            *--p = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
    }
    out.write(p, end - p);
    out.write(" - ", 3);
    const auto message = rec[expr::smessage];
    if (message)
        out.write(message.get().data(), static_cast<std::streamsize>(message.get().size()));
}

}  // namespace log_def
