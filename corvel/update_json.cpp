#include "corvel/update_json.h"

#include <memory>
#include <stdexcept>

namespace wdra {
namespace update_json {

bool parse_object(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) || !parsed.isObject())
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
