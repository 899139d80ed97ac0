// Reading the update service's JSON replies.
#pragma once

#include <string>

#include <jsoncpp/json/json.h>

namespace wdra {
namespace update_json {

// True, with the root, when `text` is JSON whose root is an object (comments
// allowed); text nested past JsonCpp's limit is none.
bool parse_object(const std::string& text, Json::Value& root);

// A member read as text: a missing or null member is "", a string itself, a
// boolean "true" or "false"; a number, array or object raises
// std::runtime_error "Type is not convertible to string".
std::string member_text(const Json::Value& object, const char* name);

// The styled written-out form of a value (members sorted by name), the form in
// which two replies are compared.
std::string styled(const Json::Value& value);

}  // namespace update_json
}  // namespace wdra
