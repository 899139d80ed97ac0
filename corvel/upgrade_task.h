// The upgrade of the knowledge data and of the alarm clock: downloads the
// packages the version query names, unpacks them and puts them in place in the
// installation, then updates the version files and tells the upgrade dialog
// (neo::sig_upgrade_done or neo::sig_upgrade_failed).
//
// A failed step changes nothing that is installed: packages unpack into a
// fresh folder beside their target and go into place by rename, and the
// version files are written last.
#pragma once

#include <string>

#include "base/task.h"
#include "corvel/update_env.h"

class version_info;

namespace wdra {

class upgrade_task : public task, public report_task {
public:
    // `rec` null: the process's version record.
    explicit upgrade_task(const update_env& env = update_env(), version_info* rec = nullptr)
        : env_(env), rec_(rec) {}
    void stop(bool) override {}
    // True when neither update failed.
    bool execute(unilog_logger* logger) override;

    // "SUCC" (installed), "FAIL" or "NONE" (nothing newer to install).
    std::wstring update_knowledge();
    std::wstring update_clock();

private:
    version_info& record();

    update_env env_;
    version_info* rec_;
};

// Ends the running alarm clock whose window handle is published under
// `handle_name`, when that window's program file is named wen_clock, and waits
// (bounded) until it has ended.
void stop_clock_tool(const std::string& handle_name = update_env::clock_handle_name);

}  // namespace wdra
