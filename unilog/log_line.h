// The text of one log line: "<record number>: [<YYYY-Mon-DD HH:MM:SS.ffffff>] -
// <message>", from the record's "Line #", "TimeStamp" and message.  Written
// field by field: Boost's composed format expression for the same line took
// about a twentieth of the work of a cached proxy hit, which logs one line.
#pragma once

#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/formatter.hpp>

namespace log_def {

// The record number's attribute, "Line #" (one name object: looking a name up
// by its text takes the name repository's lock).
const boost::log::attribute_name& line_name();

// A formatter for a file sink.  An absent or mistyped attribute writes
// nothing in its place, as the format expression did.
void format_log_line(const boost::log::record_view& rec, boost::log::formatting_ostream& out);

// The same line through Boost's format expression (kept for the odd time
// stamp, such as not-a-date-time, and to compare with).
const boost::log::formatter& log_line_expression();

}  // namespace log_def
