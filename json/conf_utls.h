// Records from JSON text: the loading side of every JSON-backed record.
//
// A record type R gets its loader by giving conf_utls<R> a reader, an explicit
// specialization defined beside the record:
//
//   template <>
//   inline void conf_utls<wdra::game_account>::read_json(wdra::game_account& rec,
//                                                        const json::value& root) {
//       const json::object& obj = boost::any_cast<const json::object&>(*root);
//       std::string s;
//       any_to_string(json::member(obj, "isp"), s);
//       ...
//   }
//
// A reader signals a missing, null or mistyped member by letting
// boost::bad_any_cast (or boost::bad_lexical_cast from any_to_int) leave it;
// from_json and load_conf turn both into wdra::conf_err. Members read before
// the failing one keep their new values.
//
// Users link the `json` target.
#pragma once

#include <cstring>
#include <istream>
#include <string>

#include <boost/any.hpp>
#include <boost/lexical_cast.hpp>

#include "text/text_utls.h"
#include "json/json.h"
#include "json/err_def.h"

// A number, or the decimal text of one (boost::lexical_cast). Anything else,
// a double included, raises boost::bad_any_cast; text that is not an integer
// raises boost::bad_lexical_cast.
inline void any_to_int(boost::any value, int& out) {
    if (const std::string* s = boost::any_cast<std::string>(&value))
        out = boost::lexical_cast<int>(*s);
    else
        out = boost::any_cast<int>(value);
}

// A JSON string; anything else raises boost::bad_any_cast.
inline void any_to_string(boost::any value, std::string& out) {
    out = boost::any_cast<std::string>(value);
}

namespace json {
namespace detail {

// Index just past the string token that opens at `i` (a double quote), or the
// end of the text when it is not closed.
inline std::size_t string_end(const std::string& text, std::size_t i) {
    const std::size_t n = text.size();
    for (++i; i < n; ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return n;
}

inline std::size_t skip_blanks(const std::string& text, std::size_t i) {
    while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) && text[i] != '\0')
        ++i;
    return i;
}

// The text with the value of every "password" and "pwd" member blanked to "",
// for error messages that quote a record's text. Works on unreadable text too:
// strings are followed token by token, and an unclosed one runs to the end.
inline std::string blank_passwords(const std::string& text) {
    static const char word_chars[] =
        "+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const std::size_t end = string_end(text, i);
        const std::string name = end - i >= 2 ? text.substr(i + 1, end - i - 2) : std::string();
        out.append(text, i, end - i);
        i = end;
        if (name != "password" && name != "pwd")
            continue;
        std::size_t j = skip_blanks(text, i);
        if (j >= n || text[j] != ':')
            continue;
        j = skip_blanks(text, j + 1);
        out.append(text, i, j - i);
        i = j;
        if (i < n && text[i] == '"') {
            i = string_end(text, i);
            out += "\"\"";
        } else if (i < n && text[i] != '\0' && std::strchr(word_chars, text[i])) {
            while (i < n && text[i] != '\0' && std::strchr(word_chars, text[i]))
                ++i;
            out += "\"\"";
        }
    }
    return out;
}

}  // namespace detail
}  // namespace json

template <class T>
class conf_utls {
public:
    // Fills `rec` from `text` through the record's reader. Throws wdra::conf_err:
    //   "load conf failed! content : " + text (passwords blanked) when the text
    //     is not readable JSON (json::parse);
    //   "解析json内容失败! " + the cast error's what() when it is readable but
    //     does not fit the record (a mistyped, missing or null member, or an
    //     integer member whose text is not an integer).
    static void from_json(T& rec, std::string text) {
        json::value root = json::parse(text.begin(), text.end());
        if (root->empty())
            throw_conf_err("load conf failed! content : " + json::detail::blank_passwords(text));
        try {
            read_json(rec, root);
        } catch (const boost::bad_any_cast& e) {
            throw_conf_err(std::string("解析json内容失败! ") + e.what());
        } catch (const boost::bad_lexical_cast& e) {
            throw_conf_err(std::string("解析json内容失败! ") + e.what());
        }
    }

    // The record's reader; see the top of this file.
    static void read_json(T& rec, const json::value& root);

private:
    [[noreturn]] static void throw_conf_err(const std::string& utf8_message) {
        throw wdra::conf_err(mb_to_wide(utf8_message, cp_utf8).c_str());
    }
};

// Reads the whole stream, then fills `rec` as conf_utls<T>::from_json does,
// with the same errors. The stream is read in blocks of 1024 bytes, each taken
// up to its first NUL byte.
template <class T>
void load_conf(T& rec, std::istream& in) {
    std::string text;
    char buf[1025];
    while (!in.eof() && !in.fail()) {
        std::memset(buf, 0, sizeof buf);
        in.read(buf, 1024);
        text.append(buf, std::strlen(buf));
    }
    conf_utls<T>::from_json(rec, text);
}
