// Unpacking update packages (7z archives) with Debian's 7zr.
//
// An archive is listed first and refused when an entry could land outside the
// target folder (an absolute path, a ".." component) or is anything but a file
// or a folder (links above all); only then is it unpacked, into a folder that
// is empty, and the extractor's exit status decides.
#pragma once

#include <string>
#include <vector>

#include "unilog/log_def.h"

namespace zip_utls {

struct entry {
    std::string path;
    std::string attributes;  // e.g. "A -rw-r--r--", "D drwxr-xr-x"
    std::string link;        // a link target the listing names, else ""
};

// The entries of `archive`; false when the extractor fails or the listing
// cannot be read.
bool list(const std::string& extractor, const std::wstring& archive, std::vector<entry>& entries);

// Why the entry may not be unpacked, or "" when it may.
std::string refusal(const entry& e);

// Unpacks `archive` into `folder` (created when missing; it must be empty).
// `program` is the extractor's path, quoted or not (extractor_command()).
// Writes the command to the calling worker's log as "zip_dir cmd:" and the
// command text.  False, with the reason logged, when the archive is refused,
// the extractor fails or leaves a link behind.
bool unzip(const std::wstring& program, const std::wstring& archive, const std::wstring& folder);

// The command text of the parameters: " x \"<archive>\"  -o\"<folder>\" -y"
// with both paths normalised.
std::wstring command_parameters(const std::wstring& archive, const std::wstring& folder);

}  // namespace zip_utls

// The extractor's path in quotation marks.
std::wstring extractor_command(const std::string& extractor = "/usr/bin/7zr");

// The logger the calling worker keeps under `key` in its thread context, or
// `def` when it keeps none there.
unilog_logger* thread_logger(const std::wstring& key, unilog_logger* def);
