/*
 * Finds the installation and data roots from a program path and three environment variables, and
 * compares paths by their components. of_process gathers the inputs from /proc and the
 * environment. find_user_folders tries space mode first; otherwise it takes home from the program
 * path and the data root from XDG_DATA_HOME or HOME.
 */
#include "base/user_folders.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "text/text_utls.h"

namespace wdra {

namespace {

// The components of an absolute path, with "." dropped and ".." applied.
bool components(const std::wstring& path, std::vector<std::wstring>& out) {
    // An empty or relative path gives false, so path_lies_inside rejects it.
    if (path.empty() || path[0] != L'/')
        return false;
    out.clear();
    std::wstring::size_type start = 1;
    // The <= takes the part after the last slash too. Empty parts from "//" or a trailing slash
    // are skipped, so "/a/../b/" gives {b}.
    while (start <= path.size()) {
        std::wstring::size_type slash = path.find(L'/', start);
        if (slash == std::wstring::npos)
            slash = path.size();
        const std::wstring part = path.substr(start, slash - start);
        if (part == L"..") {
            // A ".." at the root is dropped, as the file system does.
            if (!out.empty())
                out.pop_back();
        } else if (!part.empty() && part != L".") {
            out.push_back(part);
        }
        start = slash + 1;
    }
    return true;
}

std::wstring variable(const env_origin& from, const char* name) {
    auto found = from.variables.find(name);
    return found == from.variables.end() ? std::wstring() : mb_to_wide(found->second, cp_utf8);
}

}  // namespace

env_origin env_origin::of_process() {
    env_origin o;
    std::string buf(4096, '\0');
    // readlink writes no terminator, so only n bytes are used. On failure program_file stays
    // empty.
    const ssize_t n = ::readlink("/proc/self/exe", &buf[0], buf.size() - 1);
    if (n > 0)
        o.program_file = mb_to_wide(buf.substr(0, static_cast<size_t>(n)), cp_utf8);
    for (const char* name : {"WENDRA_SPACE", "XDG_DATA_HOME", "HOME"})
        if (const char* value = std::getenv(name))
            o.variables[name] = value;
    return o;
}

bool path_lies_inside(const std::wstring& folder, const std::wstring& outer) {
    std::vector<std::wstring> f, o;
    // Example: "/S/Sp2/Bin" against "/S/Sp": Sp2 differs from Sp, so the result is false.
    if (!components(folder, f) || !components(outer, o) || o.size() > f.size())
        return false;
    for (size_t i = 0; i < o.size(); ++i)
        if (o[i] != f[i])
            return false;
    return true;
}

meridia_conf user_folders::conf() const {
    meridia_conf c;
    c.home = home;
    c.appdata_path = appdata_path;
    return c;
}

user_folders find_user_folders(const env_origin& from) {
    user_folders f;
    const std::wstring program = normalize_path(from.program_file);
    const std::wstring::size_type slash = program.rfind(L'/');
    const std::wstring program_folder = slash == std::wstring::npos ? std::wstring() : program.substr(0, slash);

    std::wstring space = variable(from, "WENDRA_SPACE");
    // A space of 1024 characters or more is treated as unset.
    space = space.size() >= 1024 ? std::wstring() : normalize_path(space);
    if (!space.empty() && path_lies_inside(program_folder, space)) {
        f.is_space = true;
        f.home = normalize_path(space + L"/meridia/");
        f.appdata_path = normalize_path(space + L"/appdata/");
        return f;
    }

    const std::wstring::size_type up = program_folder.rfind(L'/');
    // For /Opt/W/Bin/wendra the program folder is /Opt/W/Bin, so home is /Opt/W/.
    f.home = (up == std::wstring::npos ? std::wstring() : program_folder.substr(0, up)) + L"/";
    std::wstring data_home = variable(from, "XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored. HOME must be absolute too, or there is no data folder.
    if (data_home.empty() || data_home[0] != L'/') {
        const std::wstring home = variable(from, "HOME");
        data_home = home.empty() || home[0] != L'/' ? std::wstring() : home + L"/.local/share";
    }
    if (data_home.empty()) {
        // With no data folder the data live in home, and own_folder stays false.
        f.appdata_path = f.home;
    } else {
        f.appdata_path = normalize_path(data_home + L"/wendra/");
        f.own_folder = true;
    }
    return f;
}

}  // namespace wdra
