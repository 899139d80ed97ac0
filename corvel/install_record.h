// The install record "install.db" in the user's data folder: plain JSON (not
// scrambled, despite its name) naming the installed versions and the
// installation folder.  Rewritten at every start; no program reads it.
#pragma once

#include <string>

namespace wdra {

struct install_info {
    std::wstring wendra_version;
    std::wstring clock_version;
    std::wstring knowledge_version;
    std::wstring wendra_path;  // the installation folder, normalised
};

// The record's styled JSON text: the four members as strings.
std::string install_record_text(const install_info& info);

// Writes the record to "<folder>/install.db", making the folder when missing
// and removing the record's temporary files that a killed writer left.
// Throws std::runtime_error when the folder cannot be made; answers whether the
// file was written.
bool write_install_record(const std::wstring& folder, const install_info& info);

}  // namespace wdra
