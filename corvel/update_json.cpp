/*
 * Parses a reply into an object root (comments kept), reads members as text, and writes values in
 * JsonCpp's styled form.
 */
#include "corvel/update_json.h"

#include <memory>
#include <stdexcept>

#include "json/jsoncpp_read.h"

namespace wdra {
namespace update_json {

bool parse_object(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    Json::Value parsed;
    // Parsing goes into a local value and is swapped in only on success, so root is left untouched
    // on any failure or non-object root.
    if (!json::jsoncpp_parse(builder, text, parsed) || !parsed.isObject())
        return false;
    root.swap(parsed);
    return true;
}

std::string member_text(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    switch (v.type()) {
    case Json::nullValue: return std::string();
    case Json::stringValue: return v.asString();
    case Json::booleanValue: return v.asBool() ? "true" : "false";
    // Numbers are refused here even though JsonCpp could convert them to text.
    default: throw std::runtime_error("Type is not convertible to string");
    }
}

std::string styled(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace update_json
}  // namespace wdra
