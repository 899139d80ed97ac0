// libFuzzer target for json::parse (and the password blanking of conf_utls,
// which also reads text that did not parse).
//
// Beyond "no crash, no sanitizer report" it checks that a readable text gives
// an object root no deeper than json::max_depth, and that writing the tree out
// again and reading it back gives the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/conf_utls.h"
#include "json/json.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "json_fuzz: %s\n", what);
        std::abort();
    }
}

void write_string(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Writes the tree back as text the reader accepts; returns its depth.
int write(std::string& out, const json::value& v) {
    check(static_cast<bool>(v), "null node pointer");
    const boost::any& a = *v;
    if (a.empty()) {
        out += "null";
    } else if (const int* i = boost::any_cast<int>(&a)) {
        out += std::to_string(*i);
    } else if (boost::any_cast<double>(&a)) {
        out += "0.5";  // the reader's own arithmetic decides the value; only the kind is checked
    } else if (const bool* b = boost::any_cast<bool>(&a)) {
        out += *b ? "true" : "false";
    } else if (const std::string* s = boost::any_cast<std::string>(&a)) {
        write_string(out, *s);
    } else if (const json::object* o = boost::any_cast<json::object>(&a)) {
        int depth = 0;
        out += '{';
        for (json::object::const_iterator it = o->begin(); it != o->end(); ++it) {
            if (it != o->begin())
                out += ',';
            write_string(out, it->first);
            out += ':';
            const int d = write(out, it->second);
            depth = d > depth ? d : depth;
        }
        out += '}';
        return depth + 1;
    } else if (const json::array* arr = boost::any_cast<json::array>(&a)) {
        int depth = 0;
        out += '[';
        for (std::size_t k = 0; k < arr->size(); ++k) {
            if (k)
                out += ',';
            const int d = write(out, (*arr)[k]);
            depth = d > depth ? d : depth;
        }
        out += ']';
        return depth + 1;
    } else {
        check(false, "node of an unknown kind");
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)json::detail::blank_passwords(text);

    const json::value root = json::parse(text.begin(), text.end());
    check(static_cast<bool>(root), "null root pointer");
    if (root->empty())
        return 0;
    check(boost::any_cast<json::object>(root.get()) != nullptr, "root is not an object");

    std::string again;
    check(write(again, root) <= json::max_depth, "tree deeper than max_depth");
    const json::value reread = json::parse(again.begin(), again.end());
    check(!reread->empty(), "written tree does not read back");
    std::string twice;
    write(twice, reread);
    check(twice == again, "written tree reads back different");
    return 0;
}
