// What sys_env's source files share: reading a record from its configuration
// files, member by member.  Only sys_env's own sources include it.
#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <jsoncpp/json/json.h>

#include "text/text_utls.h"

namespace wdra {
namespace conf_read {

// Paths travel as wide text; the file system takes their UTF-8 bytes.
inline boost::filesystem::path fs_path(const std::wstring& p) {
    return boost::filesystem::path(wide_to_mb(p, cp_utf8));
}
inline std::string utf8(const std::wstring& w) { return wide_to_mb(w, cp_utf8); }

// One parsed configuration file; members are looked up in the sources of a
// record in order, so a member of the wrong type in the preferred file is taken
// from the plain fallback, else it keeps its default.
struct json_source {
    std::string file;
    Json::Value root;
};

// False, with the reason (the parser's own words) in `why`, unless the text
// is a JSON object; text nested past JsonCpp's limit is no object either.
bool parse_object(const std::string& text, Json::Value& root, std::string& why);

// A scrambled file's decoded text as a source of a record, when it is a JSON
// object; otherwise a note.
void add_scrambled(const std::string& file, const std::string& decoded, std::vector<json_source>& sources,
                   std::vector<std::string>& notes);
// The same for a plain file's text.
void add_plain(const std::string& file, const std::string& text, std::vector<json_source>& sources,
               std::vector<std::string>& notes);

// The member conversions: false for a value of the wrong type.
bool as_text(const Json::Value& v, std::wstring& out);
bool as_int(const Json::Value& v, int& out);
bool as_flag(const Json::Value& v, bool& out);

class member_reader {
public:
    member_reader(const std::vector<json_source>& sources, std::vector<std::string>& notes)
        : sources_(sources), notes_(notes) {}

    template <class T, class Conv>
    void read(const char* name, T& field, Conv conv) {
        for (const json_source& s : sources_) {
            T value = field;
            if (conv(s.root[name], value)) {
                field = value;
                return;
            }
            notes_.push_back(s.file + ": member \"" + name + "\" has the wrong type");
        }
    }

    // The same, but a source without the member is passed over, so a preferred
    // file that lacks it does not blank the fallback's value.
    template <class T, class Conv>
    void read_present(const char* name, T& field, Conv conv) {
        for (const json_source& s : sources_) {
            if (!s.root.isMember(name))
                continue;
            T value = field;
            if (conv(s.root[name], value)) {
                field = value;
                return;
            }
            notes_.push_back(s.file + ": member \"" + name + "\" has the wrong type");
        }
    }

private:
    const std::vector<json_source>& sources_;
    std::vector<std::string>& notes_;
};

}  // namespace conf_read
}  // namespace wdra
