// Secrets never reach a log file: header values and passwords are masked here
// before the text is logged.
#include "unilog/log_def.h"

#include <algorithm>
#include <cctype>

namespace log_def {
namespace {

const char* const mask = "***";

bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct secret_name {
    const char* name;  // lower case
    std::size_t len;
};
const secret_name secret_headers[] = {
    {"cookie", 6}, {"set-cookie", 10}, {"authorization", 13}, {"proxy-authorization", 19}};
const secret_name secret_fields[] = {{"password", 8}, {"pwd", 3}};

template <std::size_t N>
bool named_in(const std::string& name, const secret_name (&secrets)[N]) {
    for (const secret_name& secret : secrets)
        if (iequal(name, secret.name))
            return true;
    return false;
}

bool secret_header(const std::string& name) { return named_in(name, secret_headers); }

bool secret_field(const std::string& name) { return named_in(name, secret_fields); }

// Whether `word` (lower case) stands at `at` in `text`, without regard to case.
bool iword_at(const std::string& text, std::size_t at, const char* word, std::size_t len) {
    if (at > text.size() || text.size() - at < len)
        return false;
    for (std::size_t k = 0; k < len; ++k)
        if (std::tolower(static_cast<unsigned char>(text[at + k])) != word[k])
            return false;
    return true;
}

// The checks below tell, in one pass and without copying, whether a pass
// could change the text at all; most logged text (addresses, plain lines)
// has nothing to mask and is then returned as it is.

// Some line's name (before its first colon, blanks trimmed) is a secret header.
bool has_secret_header_line(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::size_t colon =
            static_cast<std::size_t>(std::find(text.begin() + pos, text.begin() + end, ':') - text.begin());
        if (colon < end) {
            std::size_t b = pos, e = colon;
            while (b < e && (text[b] == ' ' || text[b] == '\t'))
                ++b;
            while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
                --e;
            for (const secret_name& secret : secret_headers)
                if (e - b == secret.len && iword_at(text, b, secret.name, secret.len))
                    return true;
        }
        pos = end;
    }
    return false;
}

// A quote followed by a secret field's name and a quote.
bool has_secret_json_key(const std::string& text) {
    for (std::size_t q = text.find('"'); q != std::string::npos; q = text.find('"', q + 1))
        for (const secret_name& secret : secret_fields) {
            const std::size_t close = q + 1 + secret.len;
            if (iword_at(text, q + 1, secret.name, secret.len) && close < text.size() && text[close] == '"')
                return true;
        }
    return false;
}

// A secret field's name right before an equals sign.
bool has_secret_form_field(const std::string& text) {
    for (std::size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1))
        for (const secret_name& secret : secret_fields)
            if (eq >= secret.len && iword_at(text, eq - secret.len, secret.name, secret.len))
                return true;
    return false;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "Name: value" lines of a header block.
std::string redact_header_lines(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && secret_header(trim(line.substr(0, colon)))) {
            std::size_t tail = line.size();
            while (tail > colon + 1 && (line[tail - 1] == '\n' || line[tail - 1] == '\r'))
                --tail;
            out += line.substr(0, colon + 1) + " " + mask + line.substr(tail);
        } else {
            out += line;
        }
        pos = end;
    }
    return out;
}

// Index of the double quote that closes the string opening at `open`, or the
// text's size when it is not closed.
std::size_t string_close(const std::string& text, std::size_t open) {
    std::size_t i = open + 1;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    return std::min(i, text.size());
}

// "password" : "value" (and "pwd") members of JSON text.
std::string redact_json_members(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        // A quoted token: copy it, then mask the value when it is a secret key.
        const std::size_t close = string_close(text, i);
        if (close >= text.size()) {
            out.append(text, i, std::string::npos);
            break;
        }
        const std::string key = text.substr(i + 1, close - i - 1);
        out.append(text, i, close + 1 - i);
        i = close + 1;
        std::size_t colon = i;
        while (colon < text.size() && std::isspace(static_cast<unsigned char>(text[colon])))
            ++colon;
        if (!secret_field(key) || colon >= text.size() || text[colon] != ':')
            continue;
        std::size_t value = colon + 1;
        while (value < text.size() && std::isspace(static_cast<unsigned char>(text[value])))
            ++value;
        if (value >= text.size() || text[value] != '"')
            continue;
        out.append(text, i, value + 1 - i);
        out += mask;
        out += '"';
        i = std::min(string_close(text, value) + 1, text.size());
    }
    return out;
}

// password=value (and pwd=) fields of form or query text.
std::string redact_form_fields(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool at_start = i == 0 || text[i - 1] == '&' || text[i - 1] == '?' ||
                              std::isspace(static_cast<unsigned char>(text[i - 1]));
        const std::size_t eq = text.find('=', i);
        if (at_start && eq != std::string::npos) {
            const std::string name = text.substr(i, eq - i);
            if (secret_field(name)) {
                std::size_t end = eq + 1;
                while (end < text.size() && text[end] != '&' &&
                       !std::isspace(static_cast<unsigned char>(text[end])))
                    ++end;
                out += name + "=" + mask;
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

std::string redact_header(const std::string& name, const std::string& value) {
    return secret_header(trim(name)) ? mask : value;
}

std::string redact_text(const std::string& text) {
    std::string out = has_secret_header_line(text) ? redact_header_lines(text) : text;
    if (has_secret_json_key(out))
        out = redact_json_members(out);
    if (has_secret_form_field(out))
        out = redact_form_fields(out);
    return out;
}

}  // namespace log_def
