// Game-side data kept current for the game windows: the crop and animal
// catalogues of the farm and pasture games, and the three settings of the QZone
// site's page script from which the game windows build their start addresses.
#pragma once

#include <string>

#include "base/task.h"
#include "corvel/update_env.h"

namespace wdra {

// Fetches both catalogues and stores each whose "data" differs from the stored
// one as a new catalogue file, then fires neo::sig_gamedata_updated; its
// argument points to 1 when some catalogue's address gave no readable reply
// (the update service could not be reached), else to 0.  `manual`: the user
// asked for it.
class upgrade_gamedatas_task : public task, public report_task {
public:
    explicit upgrade_gamedatas_task(bool manual, const update_env& env = update_env())
        : manual(manual), env_(env) {}
    void stop(bool) override {}
    bool execute(unilog_logger* logger) override;

    // Each answers whether it wrote a new catalogue.
    bool update_crops();
    bool update_animals();

    bool manual;

private:
    bool update(const wchar_t* kind, const std::wstring& url, const std::string& stored);

    update_env env_;
    bool unanswered_ = false;  // some catalogue's address gave no readable reply
};

// Fetches the QZone page and stores its settings in "net_env.conf"; fires nothing.
class check_qzone_env_task : public task, public report_task {
public:
    explicit check_qzone_env_task(const update_env& env = update_env()) : env_(env) {}
    void stop(bool) override {}
    bool execute(unilog_logger* logger) override;

    // "g_set=A&g_sprefix=B&g_dprefix=C" from the page text; all three empty when
    // the page does not carry the three settings.
    static std::string env_line(const std::string& page);

private:
    update_env env_;
};

}  // namespace wdra
