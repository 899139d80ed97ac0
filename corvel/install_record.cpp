#include "corvel/install_record.h"

#include <stdexcept>

#include <boost/filesystem.hpp>
#include <jsoncpp/json/json.h>

#include "text/store_file.h"
#include "text/text_utls.h"
#include "unilog/log_def.h"

namespace wdra {

std::string install_record_text(const install_info& info) {
    Json::Value root(Json::objectValue);
    root["wendra_version"] = wide_to_mb(info.wendra_version, cp_utf8);
    root["clock_version"] = wide_to_mb(info.clock_version, cp_utf8);
    root["knowledge_version"] = wide_to_mb(info.knowledge_version, cp_utf8);
    root["wendra_path"] = wide_to_mb(normalize_path(info.wendra_path), cp_utf8);
    return Json::StyledWriter().write(root);
}

bool write_install_record(const std::wstring& folder, const install_info& info) {
    const std::string dir = wide_to_mb(normalize_path(folder + L"/"), cp_utf8);
    boost::system::error_code ec;
    boost::filesystem::create_directories(dir, ec);
    if (ec || !boost::filesystem::is_directory(dir))
        throw std::runtime_error("cannot create the install record's folder " + dir + ": " + ec.message());
    const std::wstring file = normalize_path(folder + L"/install.db");
    remove_stale_temp_files_of(file);  // left by a main program killed while writing it
    // The newest record wins. No program reads it, but a file that is no
    // record is not ours to overwrite: it is set aside first. One that could
    // not be read for a passing reason is left as it is.
    store_file record(wide_to_mb(file, cp_utf8));
    const store_file::saved s = record.save(install_record_text(info), false, [](const std::string& old) {
        Json::Value root;
        return !holds_text(old) || (Json::Reader().parse(old, root, false) && root.isObject());
    });
    for (const std::string& line : s.log)
        UNILOG(log_def::asp_main, log_def::error) << "[err: wdra::write_install_record] : " << line;
    return s.ok;
}

}  // namespace wdra
