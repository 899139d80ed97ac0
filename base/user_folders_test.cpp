/*
 * Tests the folder rule with env_origin values built by hand, so the real environment is never
 * read. A table of program paths and variables is checked against the expected roots, and a second
 * test shows that finding the folders creates nothing and agrees with a sys_env built from the
 * same origin.
 */
#include "base/user_folders.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "base/sys_env.h"
#include "text/text_utls.h"

namespace fs = boost::filesystem;

namespace {

// nullptr leaves the variable out of the map entirely, which is not the same as setting it empty.
struct folder_row {
    const char* program;   // program file
    const char* space;     // WENDRA_SPACE, nullptr: unset
    const char* xdg;       // XDG_DATA_HOME, nullptr: unset
    const char* home_var;  // HOME, nullptr: unset
    const wchar_t* home;
    const wchar_t* appdata;
    bool is_space;
    bool own_folder;
};

TEST(user_folders, one_rule_for_normal_and_space_mode) {
    // In the Sp2 row the space is not a whole component of the program path, so normal mode
    // applies and data go under XDG /x. In the "/S/Sp//" row the extra slashes are normalised
    // away.
    const folder_row rows[] = {
        {"/Opt/W/Bin/wendra", nullptr, "/x/Data", "/h", L"/Opt/W/", L"/x/Data/wendra/", false, true},
        {"/Opt/W/Bin/wendra", nullptr, nullptr, "/h/U", L"/Opt/W/", L"/h/U/.local/share/wendra/", false, true},
        // A relative XDG folder is ignored, as the XDG rules say.
        {"/Opt/W/Bin/wendra", nullptr, "rel", "/h", L"/Opt/W/", L"/h/.local/share/wendra/", false, true},
        {"/Opt/W/Bin/wendra", nullptr, nullptr, nullptr, L"/Opt/W/", L"/Opt/W/", false, false},
        {"/S/Sp/meridia/Bin/wendra", "/S/Sp", "/x", "/h", L"/S/Sp/meridia/", L"/S/Sp/appdata/", true, false},
        {"/S/Sp/meridia/Bin/wendra", "/S/Sp//", "/x", "/h", L"/S/Sp/meridia/", L"/S/Sp/appdata/", true, false},
        // The space is matched by its components; its text is kept as given.
        {"/S/Sp/x/../meridia/Bin/wendra", "/S/./Sp", "/x", "/h", L"/S/./Sp/meridia/", L"/S/./Sp/appdata/", true,
         false},
        // Whole components only, and names keep their case.
        {"/S/Sp2/Bin/wendra", "/S/Sp", "/x", "/h", L"/S/Sp2/", L"/x/wendra/", false, true},
        {"/S/Sp/meridia/Bin/wendra", "/S/sp", "/x", "/h", L"/S/Sp/meridia/", L"/x/wendra/", false, true},
    };
    for (const folder_row& r : rows) {
        wdra::env_origin o;
        o.program_file = mb_to_wide(r.program, cp_utf8);
        if (r.space)
            o.variables["WENDRA_SPACE"] = r.space;
        if (r.xdg)
            o.variables["XDG_DATA_HOME"] = r.xdg;
        if (r.home_var)
            o.variables["HOME"] = r.home_var;
        const wdra::user_folders f = wdra::find_user_folders(o);
        EXPECT_EQ(f.home, r.home) << r.program;
        EXPECT_EQ(f.appdata_path, r.appdata) << r.program;
        EXPECT_EQ(f.is_space, r.is_space) << r.program;
        EXPECT_EQ(f.own_folder, r.own_folder) << r.program;
        // Whatever the mode, the logs folder is built from the data root.
        EXPECT_EQ(f.conf().logs_path(), std::wstring(r.appdata) + L"_userdata/_temp/logs/");
    }
}

TEST(user_folders, finding_creates_nothing_and_agrees_with_the_environment) {
    // The random root is never created, so exists() after the find shows that finding makes no
    // folder.
    const fs::path root = fs::temp_directory_path() / fs::unique_path("user_folders-%%%%%%%%");
    wdra::env_origin o;
    o.program_file = mb_to_wide((root / "Inst" / "Bin" / "wen_clock").string(), cp_utf8);
    o.variables["XDG_DATA_HOME"] = (root / "xdg").string();
    const wdra::user_folders f = wdra::find_user_folders(o);
    EXPECT_FALSE(fs::exists(root));

    // sys_env built from the same origin must land on the same roots. It may create folders, hence
    // remove_all afterwards.
    sys_env env(o);
    EXPECT_EQ(env.get_main_conf()->home, f.home);
    EXPECT_EQ(env.get_main_conf()->appdata_path, f.appdata_path);
    EXPECT_EQ(env.is_space, f.is_space);
    fs::remove_all(root);
}

}  // namespace
