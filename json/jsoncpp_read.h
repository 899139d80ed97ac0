// Reading JSON text with JsonCpp, for every reader of files and messages that
// uses JsonCpp instead of json::parse.
//
// JsonCpp refuses text nested deeper than its stack limit (1,000 levels) by
// throwing Json::RuntimeError, not by failing the parse, so a reader that
// calls it directly lets one damaged file or message end the program. These
// answer false for such text, as for any other text that does not parse, and
// give the reason in `errors`.
//
// Users link JsonCpp (PkgConfig::JSONCPP).
#pragma once

#include <memory>
#include <string>

#include <jsoncpp/json/json.h>

namespace json {

// Parses with a reader of `builder`'s settings.
inline bool jsoncpp_parse(const Json::CharReaderBuilder& builder, const std::string& text, Json::Value& root,
                          std::string* errors = nullptr) {
    std::string why;
    bool ok = false;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        ok = reader->parse(text.data(), text.data() + text.size(), &root, &why);
    } catch (const Json::Exception& e) {
        why = e.what();
        root = Json::Value();
    }
    if (errors)
        *errors = why;
    return ok;
}

// Parses with the classic Json::Reader (its features: comments allowed,
// any root); `collect_comments` as in Json::Reader::parse.
inline bool jsoncpp_parse_classic(const std::string& text, Json::Value& root, bool collect_comments,
                                  std::string* errors = nullptr) {
    std::string why;
    bool ok = false;
    try {
        Json::Reader reader;
        ok = reader.parse(text, root, collect_comments);
        if (!ok)
            why = reader.getFormattedErrorMessages();
    } catch (const Json::Exception& e) {
        why = e.what();
        root = Json::Value();
    }
    if (errors)
        *errors = why;
    return ok;
}

}  // namespace json
