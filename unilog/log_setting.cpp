// The log settings file: which aspects get a log file, from which level, and
// whether those files are flushed after every record.
#include "unilog/log_def.h"

#include <iostream>
#include <map>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/log/core.hpp>

#include "text/text_utls.h"
#include "json/conf_utls.h"
#include "unilog/log_setting.h"


// Four aspects default to "error" and fps to "info". The map is ordered by name, so to_text writes
// them as auto, data, fps, main, rt.
log_setting::log_setting() {
    using namespace log_def;
    for (aspect_t a : {asp_main, asp_data, asp_rt, asp_auto})
        setting[aspect_name(a)] = level_name(error);
    setting[aspect_name(asp_fps)] = level_name(info);
}

std::string log_setting::to_text() const {
    std::ostringstream out;
    // The spacing and line breaks are written by hand. The settings test compares the written file
    // with an exact string, so any change here has to be made there too.
    out << "{ " << " \"auto_flush\" : " << auto_flush << "," << " \"setting\" : \n{\n ";
    bool first = true;
    for (const auto& entry : setting) {
        // A comma goes before every entry except the first, so no comma trails the last one.
        if (!first)
            out << ",";
        first = false;
        out << " \"" << entry.first << "\" : \"" << entry.second << "\" " << "\n";
    }
    out << " \n}\n " << " }";
    return out.str();
}

template <>
void conf_utls<log_setting>::read_json(log_setting& rec, const json::value& root) {
    // The root must hold a json::object; any_cast of another kind throws.
    const json::object& obj = boost::any_cast<const json::object&>(*root);
    // An absent key keeps the default. Keys other than "auto_flush" and "setting" are ignored.
    if (obj.count("auto_flush"))
        any_to_int(json::member(obj, "auto_flush"), rec.auto_flush);
    if (obj.count("setting")) {
        const json::value& node = obj.at("setting");
        const json::object& entries = boost::any_cast<const json::object&>(*node);
        // File entries are merged into the defaults. A key overwrites or adds, and is kept exactly
        // as written, so "Main" is added beside the default "main".
        for (const auto& entry : entries)
            any_to_string(*entry.second, rec.setting[entry.first]);
    }
}

log_setting read_log_setting(const std::wstring& conf_path) {
    log_setting rec;
    const std::string path = wide_to_mb(conf_path, cp_utf8);
    if (boost::filesystem::exists(path)) {
        std::istringstream in(read_file(conf_path));
        load_conf(rec, in);
    } else {
        write_file(conf_path, rec.to_text());  // a folder we cannot write keeps the defaults
    }
    return rec;
}

void config_logger_by_file(const std::wstring& conf_path, const std::wstring& dir,
                           const std::wstring& name) {
    try {
        // A read failure throws before any sink is made, so nothing gets set up.
        const log_setting rec = read_log_setting(conf_path);
        register_log_attributes();
        // One sink is made per entry. Its file is name + "_" + the key as written, so key "Main"
        // with name "kw" gives "kw_Main.log".
        for (const auto& entry : rec.setting) {
            log_def::aspect_t aspect;
            log_def::level_t level;
            // An entry whose aspect or level name is not known is reported and skipped; the
            // entries after it are still set up.
            if (!log_def::aspect_from_name(entry.first, aspect) ||
                !log_def::level_from_name(entry.second, level)) {
                std::cout << "FAILURE: unknown log setting \"" << entry.first << "\" : \""
                          << entry.second << "\", skipped" << std::endl;
                continue;
            }
            // auto_flush is passed on as read; make_file_sink flushes after each record only when
            // it equals 1.
            auto sink = make_file_sink(dir, name + L"_" + mb_to_wide(entry.first, cp_utf8),
                                       rec.auto_flush);
            set_aspect_filter(sink, aspect, level);
            boost::log::core::get()->add_sink(sink);
        }
    } catch (const wdra::wdra_err& e) {
        std::cout << "FAILURE: " << wide_to_mb(e.message(), cp_utf8) << std::endl;
    } catch (const std::exception& e) {
        std::cout << "FAILURE: " << e.what() << std::endl;
    }
}
