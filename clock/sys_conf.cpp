/*
 * Works out where the clock keeps its settings, store, default sound and icon, from a snapshot of
 * the program's path and three environment variables. of_process takes that snapshot. Paths first
 * checks for a file named "wendra" in the program's folder. Without it, every file lies in that
 * folder. With it, the snapshot is converted to wide text and handed to the base user-folder
 * lookup, and missing product folders are created. RemoveLeftovers takes the paths that Paths
 * returned.
 */
#include "clock/sys_conf.h"

#include <cstdlib>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "base/user_folders.h"
#include "text/text_utls.h"
#include "platform/system.h"

namespace wclk {

TSysConf::origin TSysConf::origin::of_process() {
    origin o;
    o.program_file = platform::program_path();
    // Only variables that are set are recorded, so an unset one is absent from the map rather than
    // mapped to an empty value.
    for (const char* name : {"WENDRA_SPACE", "XDG_DATA_HOME", "HOME"})
        if (const char* value = std::getenv(name))
            o.variables[name] = value;
    return o;
}

std::string TSysConf::AppDir(const origin& o) {
    // For example, "/opt/w/clock" gives "/opt/w/", and a bare "clock" with no slash gives "./".
    const std::string::size_type slash = o.program_file.rfind('/');
    return slash == std::string::npos ? std::string("./") : o.program_file.substr(0, slash + 1);
}

bool TSysConf::BesideMain(const origin& o) {
    boost::system::error_code ec;
    // The error-code overload makes an unreadable folder count as "not beside the main program"
    // instead of throwing.
    return boost::filesystem::is_regular_file(AppDir(o) + "wendra", ec);
}

TClockPaths TSysConf::Paths(const origin& o) {
    TClockPaths p;
    p.BesideMain = BesideMain(o);
    // Standalone case: with the program at "/x/clock", the settings become "/x/ClockCfg.ini" and
    // the store "/x/Clock.db", and nothing is created.
    if (!p.BesideMain) {
        const std::string d = AppDir(o);
        p.ConfigFile = d + "ClockCfg.ini";
        p.DataFile = d + "Clock.db";
        p.DefaultSound = d + "sounds/default.wav";
        p.Icon = d + "icons/wen_clock.png";
        return p;
    }
    wdra::env_origin from;
    from.program_file = mb_to_wide(o.program_file, cp_utf8);
    from.variables = o.variables;
    const wdra::meridia_conf c = wdra::find_user_folders(from).conf();
    const std::wstring conf_dir = normalize_path(c.appdata_path + L"/_userconf/");
    p.ConfigFile = wide_to_mb(conf_dir + L"ClockCfg.ini", cp_utf8);
    p.DataFile = wide_to_mb(c.userdata_path() + L"Clock.db", cp_utf8);
    p.DefaultSound = wide_to_mb(c.res_path() + L"sounds/default.wav", cp_utf8);
    p.Icon = wide_to_mb(c.res_path() + L"icons/wen_clock.png", cp_utf8);
    // The main program makes these folders at its start; a clock started
    // before it would otherwise be unable to keep anything.
    for (const std::wstring& folder : {c.appdata_path, conf_dir, c.userdata_path()}) {
        boost::system::error_code ec;
        const boost::filesystem::path f(wide_to_mb(folder, cp_utf8));
        // Folders that already exist are left with the rights they have.
        if (!boost::filesystem::exists(f, ec)) {
            boost::filesystem::create_directories(f, ec);
            if (ec)
                throw std::runtime_error(wide_to_mb(folder, cp_utf8) + ": " + ec.message());
            // Only the named folder is set to owner-only access. Parents that create_directories
            // made along the way keep the default rights.
            boost::filesystem::permissions(f, boost::filesystem::owner_all, ec);
        }
    }
    return p;
}

void TSysConf::RemoveLeftovers(const TClockPaths& p) {
    // Only the settings and store files are checked; the sound and icon are left alone.
    for (const std::string* file : {&p.ConfigFile, &p.DataFile})
        remove_stale_temp_files_of(mb_to_wide(*file, cp_utf8));
}

}  // namespace wclk
