/*
 * Turns captured HTTP traffic into JSON and reads it leniently. decode_reply_body inflates gzip
 * bodies and converts UTF-8 text to the ANSI code page. repair_json_text and rebuild_json_array
 * salvage a list whose text does not parse, and post_field reads a form field from the URL or POST
 * body. The converters and json_member give 0, empty text or null instead of failing on a missing
 * or mistyped member. styled_json fixes the text form that the save functions hash into their
 * digests.
 */
#include "navi/games/reply_decode.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include <boost/regex.hpp>
#include <zlib.h>

#include "text/text_utls.h"
#include "json/jsoncpp_read.h"
#include "navi/http/http_msg.h"
#include "unilog/err_def.h"

namespace wdra {

namespace {

// Inflates one or more concatenated gzip members; throws on a corrupt or
// truncated stream and when the output would pass max_inflated_body.
std::string gunzip_capped(const char* data, std::size_t size) {
    std::string out;
    if (size == 0)
        return out;
    z_stream zs{};
    // Window bits 15 + 16 tell zlib to expect a gzip header with the largest window.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw logic_err(L"gzip decoder could not start");
    // inflateEnd runs on every exit, including the throws below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    char chunk[4096];
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw logic_err(L"corrupt gzip reply body");
        const std::size_t got = sizeof chunk - zs.avail_out;
        // The cap is checked per chunk before appending, so the output never grows past
        // max_inflated_body.
        if (out.size() + got > max_inflated_body)
            throw logic_err(L"gzip reply body inflates past its cap");
        out.append(chunk, got);
        // When one member ends with input left over, the stream is reset and the next concatenated
        // member is decoded into the same output.
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0)
                return out;
            if (inflateReset(&zs) != Z_OK)  // a further gzip member follows
                throw logic_err(L"corrupt gzip reply body");
        } else if (got == 0 && zs.avail_in == 0) {
            throw logic_err(L"truncated gzip reply body");
        }
    }
}

std::string captured_text(const http::fix_buf_ptr& body) {
    return body ? std::string(body->data, body->size()) : std::string();
}

}  // namespace

std::string decode_reply_body(const boost::shared_ptr<http::response>& response) {
    if (!response)
        return std::string();
    std::string raw = captured_text(response->body);
    const http::header_ptr encoding = response->find_header(http::CONTENT_ENCODING);
    // Any Content-Encoding value containing "gzip" is inflated; other encodings pass through
    // unchanged.
    if (encoding && encoding->value.find("gzip") != std::string::npos)
        raw = gunzip_capped(raw.data(), raw.size());
    // The body is read as UTF-8 (code page 65001) and returned in the ANSI code page (0).
    return wide_to_mb(mb_to_wide(raw, 65001), 0);
}

void repair_json_text(std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            clean += c;
    text.swap(clean);
    Json::Value root;
    // Text that parses once line breaks are gone is kept as it is; only unparsable text is
    // rebuilt.
    if (parse_json(text, root))
        return;
    rebuild_json_array(text);
}

void rebuild_json_array(std::string& text) {
    // Text without "[{" is left unchanged.
    const std::size_t first = text.find("[{");
    if (first == std::string::npos)
        return;
    std::string joined;
    std::size_t pos = first;
    std::size_t start = first;
    std::string object;
    // Every brace-delimited object that parses on its own is kept, joined with commas. For
    // example, [{"a":1},{"b" becomes [{"a":1}].
    while (pos < text.size() && next_json_object(text, pos, start, object)) {
        Json::Value parsed;
        if (parse_json(object, parsed)) {
            if (!joined.empty())
                joined += ',';
            joined += object;
        }
        ++pos;  // go on after the object's "}"
        start = pos;
    }
    // When no object parses, the text becomes "[]".
    text = "[" + joined + "]";
}

bool next_json_object(const std::string& text, std::size_t& pos, std::size_t& start,
                      std::string& out) {
    out.clear();
    std::size_t candidate = std::string::npos;
    // The candidate moves to each '{', so the span runs from the last '{' before the first
    // following '}'. In {"x":{"y":1}} that is {"y":1}.
    for (std::size_t i = pos; i < text.size(); ++i) {
        if (text[i] == '{') {
            candidate = i;
        } else if (text[i] == '}' && candidate != std::string::npos) {
            start = candidate;
            pos = i;
            out = text.substr(candidate, i - candidate + 1);
            return true;
        }
    }
    return false;
}

std::string regex_first_group(const std::string& text, const std::string& pattern) {
    const boost::regex re(pattern, boost::regex::perl);
    boost::smatch m;
    // Empty text means either no match or no capture group.
    if (boost::regex_search(text, m, re) && m.size() > 1)
        return m[1].str();
    return std::string();
}

std::string post_field(const boost::shared_ptr<http::request>& request, const std::string& name) {
    if (!request)
        return std::string();
    // Only letters, digits and underscores are taken as the value. The URL is searched first, and
    // the body only for a POST.
    const std::string pattern = name + "=([a-zA-Z0-9_]+)";
    const std::string in_url = regex_first_group(request->target_url(), pattern);
    if (!in_url.empty())
        return in_url;
    if (request->method == "POST" && request->body)
        return regex_first_group(captured_text(request->body), pattern);
    return std::string();
}

void json_to_int(Json::Value value, int* out) {
    *out = 0;
    switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
        *out = value.asInt();
        break;
    case Json::stringValue:
        *out = std::atoi(value.asString().c_str());
        break;
    default:
        break;
    }
}

int int_of(const Json::Value& value) {
    int out = 0;
    json_to_int(value, &out);
    return out;
}

void json_to_wstring(Json::Value value, std::wstring* out, unsigned int code_page) {
    out->clear();
    switch (value.type()) {
    // Integers are written in full 64-bit form; reals and bools go through asInt.
    case Json::intValue:  // integers exactly: QQ numbers pass 2^31
        *out = std::to_wstring(value.asLargestInt());
        break;
    case Json::uintValue:
        *out = std::to_wstring(value.asLargestUInt());
        break;
    case Json::realValue:
    case Json::booleanValue:
        *out = std::to_wstring(value.asInt());
        break;
    case Json::stringValue:
        *out = mb_to_wide(value.asString(), code_page);
        break;
    default:
        break;
    }
}

bool farm_help_due(Json::Value& record) {
    // Weed and pest are cleared on the record. It is due when its harvest time is in the past. A
    // missing harvest is inserted as null, reads 0 and is therefore due.
    record["weed"] = 0;
    record["pest"] = 0;
    int harvest = 0;
    json_to_int(record["harvest"], &harvest);
    return harvest < unix_now();
}

bool pasture_help_due(Json::Value& record) {
    // Bianbian and paipai are cleared. The record stays due only while touqie is non-zero.
    record["bianbian"] = 0;
    record["paipai"] = 0;
    int touqie = 0;
    json_to_int(json_member(record, "touqie"), &touqie);
    return touqie != 0;
}

bool parse_json(const std::string& text, Json::Value& root) {
    return json::jsoncpp_parse_classic(text, root, true);
}

std::string styled_json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Three-space indent, UTF-8 output, no comments and a trailing newline. The save functions
    // hash this text, so changing the format changes every digest and breaks the match with stored
    // markers and filter entries.
    builder["indentation"] = "   ";
    builder["emitUTF8"] = true;
    builder["commentStyle"] = "None";
    return Json::writeString(builder, value) + "\n";
}

const Json::Value& json_member(const Json::Value& value, const char* name) {
    // A shared null is returned for a non-object or a missing name; nothing is ever inserted.
    static const Json::Value null_value;
    if (!value.isObject())
        return null_value;
    const Json::Value* found = value.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : null_value;
}

long long unix_now() {
    return static_cast<long long>(std::time(nullptr));
}

}  // namespace wdra
