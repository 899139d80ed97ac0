// The main program's run environment: the signed-in user and what it tells the
// other processes about it.  The current profile is published as the shared
// "user" entry (shared_data_svc) with its password emptied, so game windows
// learn who is signed in; the password stays in this process's memory.
//
// Main thread only, apart from the publishing, which one lock serialises.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "base/account_def.h"
#include "base/conf_def.h"
#include "corvel/install_record.h"
#include "unilog/log_def.h"

class shared_data_svc;

namespace wui {
// The skin's record in the context map: two texts, both empty.
struct skin_theme {
    std::wstring name;
    std::wstring path;
};
}  // namespace wui

namespace wdra {

class run_env_impl {
public:
    // The process's environment over sys_env's folders and shared store.
    static run_env_impl* ins();

    run_env_impl(boost::shared_ptr<meridia_conf> conf, shared_data_svc* shared);

    // Start-up: context entries, the empty profile published, the remote
    // library's cache in the temporary folder, the install record written to
    // the user's data folder.  Throws when the record's folder cannot be made.
    void start_init(unilog_logger* logger, const install_info& install);

    // Signs a user in with a copy of the profile.
    void restart(const user_profile& profile);
    // Signs the user out: an empty profile (id 0) is published.
    void clear_profile();

    bool is_signed_in() const { return signed_in_; }
    boost::shared_ptr<user_profile> get_profile() const { return profile_; }
    boost::shared_ptr<meridia_conf> main_conf() const { return main_conf_; }

private:
    void publish();
    void new_theme();

    boost::shared_ptr<meridia_conf> main_conf_;
    shared_data_svc* shared_;
    boost::shared_ptr<user_profile> profile_;
    boost::shared_ptr<wui::skin_theme> theme_;
    bool signed_in_ = false;
    unilog_logger* logger_ = nullptr;
    boost::timed_mutex profile_lock_;
};

}  // namespace wdra
