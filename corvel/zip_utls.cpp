/*
 * Unpacks an archive by running an external extractor twice: first to list its entries, then to
 * extract them. unzip drives the sequence. It logs the command, lists the archive, refuses it on
 * the first bad entry, creates and checks the target folder, extracts, and finally walks the
 * result for links. run is the single place where child processes start; stdin comes from
 * /dev/null and stdout goes to a temporary file only when a listing is wanted. Failures are logged
 * through log_line to the logger that thread_logger finds in the calling thread's context.
 */
#include "corvel/zip_utls.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/any.hpp>
#include <boost/filesystem.hpp>

#include "text/text_utls.h"
#include "context/context.h"
#include "platform/process.h"

namespace fs = boost::filesystem;

namespace zip_utls {

namespace {

// The name every log line carries after its level tag.
const char* const unzip_fn = "zip_utls::unzip";
// Packages are small; an extractor that runs longer than this is stuck.
constexpr std::chrono::minutes extractor_wait{10};

// Paths arrive as wide strings; the extractor's arguments and the log take UTF-8 bytes.
std::string utf8(const std::wstring& w) { return wide_to_mb(w, cp_utf8); }

// Into the worker's log; an error also into the main log when the thread
// keeps no logger.
void log_line(log_def::level_t level, const std::string& text) {
    // Only debug is told apart; any other level is tagged as an error.
    const char* tag = level == log_def::debug ? "[dbg: " : "[err: ";
    if (unilog_logger* lg = thread_logger(L"xlog", nullptr)) {
        BOOST_LOG_SEV(*lg, level) << tag << unzip_fn << "] : " << text;
    } else if (level != log_def::debug) {
        UNILOG(log_def::asp_main, level) << tag << unzip_fn << "] : " << text;
    }
}

// Runs the extractor with the arguments (no shell, no search path) and waits
// for it; its output goes to `output` when given.  Answers its exit status, -1
// when it could not run or did not end within the bound.
int run(const std::string& extractor, const std::vector<std::string>& args, std::string* output) {
    // ec collects errors from temp_directory_path and remove; neither failure stops the run.
    boost::system::error_code ec;
    // A wanted listing is captured in a uniquely named temporary file (boost replaces each % with
    // a random character); otherwise the child's output is discarded.
    const fs::path listing =
        output ? fs::temp_directory_path(ec) / fs::unique_path("wendra-7zr-%%%%%%%%.txt") : fs::path("/dev/null");
    platform::start_options options;
    options.stdout_path = listing.string();
    options.stdin_path = "/dev/null";
    platform::process child = platform::process::start(extractor, args, options);
    if (!child) {
        log_line(log_def::error, extractor + ": cannot start: " + std::strerror(errno));
        return -1;
    }
    const std::optional<int> status = child.wait_for(extractor_wait);
    if (!status) {
        // A child that does not end gets ten seconds to stop, and the answer is -1 even though any
        // output it wrote is still read.
        child.terminate(std::chrono::seconds(10));
        log_line(log_def::error, extractor + ": did not end in time");
    }
    // The listing file is removed after reading so temporary files do not pile up.
    if (output) {
        std::ifstream in(listing.string(), std::ios::binary);
        *output = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(listing, ec);
    }
    return status ? *status : -1;
}

// Removes one pair of surrounding double quotes, so the quoted form from extractor_command can be
// passed back as program; a lone quote character is kept.
std::string strip_quotes(const std::string& s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

// Walks the whole tree without following links (symlink_status). It answers true on the first link
// found, and also when walking fails, so an unreadable tree fails the unpack.
bool holds_link(const fs::path& folder) {
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::is_symlink(it->symlink_status()))
            return true;
    }
    return static_cast<bool>(ec);
}

}  // namespace

// Parses the technical listing. Everything up to the first line of ten dashes is header; after it,
// each "Path" line starts a new entry, and the Attributes and link keys that follow fill it in.
// Keys seen before any Path are ignored because current is still null. The result is false when
// the run fails or no dashed line appears.
bool list(const std::string& extractor, const std::wstring& archive, std::vector<entry>& entries) {
    std::string text;
    if (run(extractor, {"l", "-slt", utf8(archive)}, &text) != 0)
        return false;
    std::istringstream in(text);
    std::string line;
    bool body = false;
    entry* current = nullptr;
    entries.clear();
    while (std::getline(in, line)) {
        // Carriage returns are dropped so lines ending in CRLF still match the keys.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!body) {
            body = line == "----------";
            continue;
        }
        const auto eq = line.find(" = ");
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        if (key == "Path") {
            entries.push_back(entry{value, std::string(), std::string()});
            // current is re-taken after each push_back because growth may move the elements.
            current = &entries.back();
        } else if (current && key == "Attributes") {
            current->attributes = value;
        } else if (current && (key == "Symbolic Link" || key == "Hard Link" || key == "Link")) {
            current->link = value;
        }
    }
    return body;
}

std::string refusal(const entry& e) {
    const std::string& p = e.path;
    if (p.empty())
        return "an entry without a name";
    // A leading slash or backslash, or a drive form such as "C:x", is absolute.
    if (p[0] == '/' || p[0] == '\\' || (p.size() >= 2 && p[1] == ':'))
        return "an absolute path";
    std::string::size_type start = 0;
    // Splits on both separators; "a/../b" yields a, .., b and is refused, while "a..b" or "..a"
    // pass. An empty last part after a trailing separator is checked too, then the loop breaks.
    while (start <= p.size()) {
        const auto end = p.find_first_of("/\\", start);
        const std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return "a \"..\" in the path";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!e.link.empty())
        return "a link";
    // "<windows letters> <unix mode>": L in the letters is a reparse point;
    // the mode's first character names the kind of file.
    const auto blank = e.attributes.find(' ');
    // With no blank, substr up to npos takes the whole text and only the letters are checked.
    const std::string letters = e.attributes.substr(0, blank);
    if (letters.find('L') != std::string::npos)
        return "a link";
    if (blank != std::string::npos) {
        const std::string mode = e.attributes.substr(blank + 1);
        // "A -rw-r--r--" and "D drwxr-xr-x" pass, "A lrwxrwxrwx" is a link, and "A crw-------" is
        // neither file nor folder.
        if (!mode.empty() && mode[0] != '-' && mode[0] != 'd')
            return mode[0] == 'l' ? "a link" : "not a file or folder";
    }
    return std::string();
}

// In unzip this text feeds only the log line; the extraction passes its arguments as a vector.
std::wstring command_parameters(const std::wstring& archive, const std::wstring& folder) {
    return L" x \"" + normalize_path(archive) + L"\"  -o\"" + normalize_path(folder) + L"\" -y";
}

bool unzip(const std::wstring& program, const std::wstring& archive, const std::wstring& folder) {
    log_line(log_def::debug, "zip_dir cmd:" + utf8(program) + utf8(command_parameters(archive, folder)));
    const std::string extractor = strip_quotes(utf8(program));
    const fs::path target(utf8(normalize_path(folder)));

    std::vector<entry> entries;
    if (!list(extractor, archive, entries)) {
        log_line(log_def::error, "cannot list " + utf8(archive));
        return false;
    }
    // One refused entry refuses the whole archive before anything is written.
    for (const entry& e : entries) {
        const std::string why = refusal(e);
        if (!why.empty()) {
            log_line(log_def::error, utf8(archive) + " refused: " + why + ": " + e.path);
            return false;
        }
    }
    boost::system::error_code ec;
    fs::create_directories(target, ec);
    // A folder that already holds files is refused, and so is any error from either filesystem
    // call.
    if (ec || !fs::is_empty(target, ec) || ec) {
        log_line(log_def::error, "not an empty folder: " + target.string());
        return false;
    }
    const int status =
        run(extractor, {"x", utf8(normalize_path(archive)), "-o" + target.string(), "-y"}, nullptr);
    if (status != 0) {
        log_line(log_def::error, utf8(archive) + ": the extractor ended with " + std::to_string(status));
        return false;
    }
    // Links the listing did not report still fail the unpack, though the extracted files stay in
    // the folder.
    if (holds_link(target)) {
        log_line(log_def::error, utf8(archive) + " left a link behind");
        return false;
    }
    return true;
}

}  // namespace zip_utls

// strip_quotes in unzip undoes this quoting.
std::wstring extractor_command(const std::string& extractor) {
    return L"\"" + mb_to_wide(extractor, cp_utf8) + L"\"";
}

unilog_logger* thread_logger(const std::wstring& key, unilog_logger* def) {
    if (!wdra::thread_context::has(key))
        return def;
    // any_cast throws boost::bad_any_cast when the value under key is not a unilog_logger*.
    return boost::any_cast<unilog_logger*>(wdra::thread_context::get(key));
}
