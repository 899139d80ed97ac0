// Writing the records' text form with JsonCpp's writer, so that any character
// of a value (a control character, a quotation mark) comes out as valid JSON.
//
// Users link JsonCpp (PkgConfig::JSONCPP).
#pragma once

#include <ostream>
#include <string>

#include <jsoncpp/json/json.h>

#include "text/text_utls.h"

namespace json {

// The JSON string of UTF-8 text: escapes where JSON needs them, other
// characters (non-ASCII ones too) as they are.
inline std::string quoted(const std::string& utf8) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, Json::Value(utf8));
}

}  // namespace json

// One text item of the records' text form: ` "name" : "value" ` with the value
// in UTF-8 (up to its first NUL, as every conversion takes wide text).
inline std::ostream& write_json_pair(std::ostream& out, const std::string& name, const std::wstring& value) {
    return out << ' ' << json::quoted(name) << " : " << json::quoted(wide_to_mb(value, cp_utf8)) << ' ';
}
