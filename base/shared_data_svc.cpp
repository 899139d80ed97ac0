#include "base/shared_data_svc.h"

#include <boost/filesystem.hpp>

#include "base/sys_env.h"
#include "text/store_file.h"
#include "text/text_utls.h"
#include "unilog/log_def.h"

namespace fs = boost::filesystem;

shared_data_svc* shared_data_svc::ins() {
    static shared_data_svc store;
    return &store;
}

shared_data_svc::shared_data_svc() = default;

shared_data_svc::shared_data_svc(boost::shared_ptr<wdra::meridia_conf> conf) : conf_(std::move(conf)) {}

std::wstring shared_data_svc::file_of(const std::wstring& key) {
    if (key.empty())
        return std::wstring();
    std::wstring folded;
    for (wchar_t c : key) {
        if (c >= L'A' && c <= L'Z')
            folded += static_cast<wchar_t>(c - L'A' + L'a');
        else if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'-')
            folded += c;
        else
            return std::wstring();
    }
    if (!conf_)
        conf_ = sys_env::ins()->get_main_conf();
    return normalize_path(conf_->userdata_path() + L"/shared_" + folded + L".db");
}

const std::wstring& shared_data_svc::ensure_dir_exist(const std::wstring& path) {
    fs::path p(wide_to_mb(path, cp_utf8));
    if (!fs::is_directory(p))
        p = p.parent_path();
    if (!fs::exists(p))
        fs::create_directories(p);
    return path;
}

std::wstring shared_data_svc::get(std::wstring key) {
    boost::lock_guard<boost::mutex> lock(data_mutex);
    const std::wstring file = file_of(key);
    if (file.empty())
        return std::wstring();
    boost::system::error_code ec;
    if (!fs::exists(fs::path(wide_to_mb(file, cp_utf8)), ec))
        return std::wstring();
    return mb_to_wide(read_file(file), cp_acp);
}

bool shared_data_svc::set(std::wstring key, std::wstring value) {
    boost::lock_guard<boost::mutex> lock(data_mutex);
    const std::wstring file = file_of(key);
    if (file.empty()) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: shared_data_svc::set] : refused key " << wide_to_mb(key, cp_utf8);
        return false;
    }
    try {
        ensure_dir_exist(file);
    } catch (const fs::filesystem_error& e) {
        UNILOG(log_def::asp_main, log_def::error) << "[err: shared_data_svc::set] : " << e.what();
        return false;
    }
    if (!swept_) {
        // Temporary files of a writer killed mid-write, ours alone: the folder
        // also holds the clock's files.
        swept_ = true;
        remove_stale_temp_files(conf_->userdata_path(), [](const std::string& name) {
            return name.size() > 10 && name.compare(0, 7, "shared_") == 0 &&
                   name.compare(name.size() - 3, 3, ".db") == 0;
        });
    }
    // The newest value wins; a file in the entry's place that get() could not
    // give back as it is (unreadable, or bytes that are no text) is set
    // aside, never written over; one that could not be read for a passing
    // reason is left as it is. The values are personal (the signed-in
    // user's profile).
    wdra::store_file entry(wide_to_mb(file, cp_utf8));
    const wdra::store_file::saved s = entry.save(wide_to_mb(value, cp_acp), true, [](const std::string& old) {
        return wide_to_mb(mb_to_wide(old, cp_acp), cp_acp) == old;
    });
    for (const std::string& line : s.log)
        UNILOG(log_def::asp_main, log_def::error) << "[err: shared_data_svc::set] : " << line;
    return s.ok;
}
