// Turning a captured farm exchange into JSON values.
//
// The farm and pasture replies reach us as raw captured HTTP messages: the body
// may be gzip-compressed, is not always clean JSON, and some facts (whose farm it
// is) travel only in the request's query or form fields.  Everything here is
// reentrant and keeps no state between calls; the save operations call it from
// several executor workers at once.
//
// Texts are narrow; the "ANSI code page" of the game site's texts is UTF-8 here.
#pragma once

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>
#include <jsoncpp/json/json.h>

namespace http {
struct request;
struct response;
}  // namespace http

namespace wdra {

// Largest inflated reply body; a bigger or corrupt gzip body fails its save.
constexpr std::size_t max_inflated_body = 32u * 1024u * 1024u;

// The response's captured body as text: inflated when its first Content-Encoding
// header contains "gzip", then passed through the UTF-8 -> wide -> UTF-8 round
// trip (which also cuts it at its first NUL).  Throws wdra::logic_err for a
// corrupt gzip stream or one that inflates past max_inflated_body.
std::string decode_reply_body(const boost::shared_ptr<http::response>& response);

// Drops CR and LF; when the text then does not parse as JSON, rebuilds it as the
// array of the flat objects found after its first "[{" (see rebuild_json_array).
void repair_json_text(std::string& text);

// Replaces the text by "[" + the flat objects after the first "[{" that parse,
// joined by "," + "]".  A text without "[{" is left unchanged.
void rebuild_json_array(std::string& text);

// Finds the next flat object (innermost "{...}") from `pos` on.  On success `out`
// holds it, `start` its first and `pos` its last character.
bool next_json_object(const std::string& text, std::size_t& pos, std::size_t& start,
                      std::string& out);

// Capture group 1 of the first match of a Perl-syntax pattern, or "".
std::string regex_first_group(const std::string& text, const std::string& pattern);

// The value of a request field name=[a-zA-Z0-9_]+ from the target address, else
// (POST only) from the captured body; "" when neither holds it.
std::string post_field(const boost::shared_ptr<http::request>& request, const std::string& name);

// Lenient readers: null, arrays and objects read as 0 / "".  Numbers and booleans
// use JsonCpp's integer conversion (which throws for an int-range overflow), a
// string reads with atoi rules.  json_to_wstring writes integers in full (QQ
// numbers pass 2^31) and reals as their truncated int.  `code_page` 65001 (UTF-8) or 0 (ANSI) names the
// encoding of string values.
void json_to_int(Json::Value value, int* out);
// json_to_int's value as a result.
int int_of(const Json::Value& value);
void json_to_wstring(Json::Value value, std::wstring* out, unsigned int code_page);

// Friend status records: reset the members the game clears on a visit, then
// answer whether help is due.  farm: "weed" = "pest" = 0, harvest < now.
// pasture: "bianbian" = "paipai" = 0, touqie != 0.
bool farm_help_due(Json::Value& record);
bool pasture_help_due(Json::Value& record);

// --- JSON plumbing shared by the farm data code --------------------------------

// Json::Reader with comments collected; false when the text does not parse
// (nested past JsonCpp's limit included).
bool parse_json(const std::string& text, Json::Value& root);
// The styled text of a value (3-space indentation, members in key order, UTF-8
// kept as is, a final line break).  Data files, markers and filter keys use it.
std::string styled_json(const Json::Value& value);
// A member of an object; a null value when `value` is not an object or lacks it.
const Json::Value& json_member(const Json::Value& value, const char* name);
// Seconds since 1970-01-01 UTC.
long long unix_now();

}  // namespace wdra
