/*
 * Holds the signed-in user profile, the context entries for configuration, profile and skin theme,
 * and the profile's published copy in the shared store. Every change to the profile goes through
 * publish. publish writes the password-stripped copy under profile_lock_ and then repoints the
 * context at the live profile.
 */
#include "corvel/run_env.h"

#include <boost/thread/lock_guard.hpp>

#include "base/shared_data_svc.h"
#include "base/sys_env.h"
#include "text/text_utls.h"
#include "context/context.h"
#include "remote/remote_service.h"

namespace wdra {

run_env_impl* run_env_impl::ins() {
    static run_env_impl env(sys_env::ins()->get_main_conf(), shared_data_svc::ins());
    return &env;
}

run_env_impl::run_env_impl(boost::shared_ptr<meridia_conf> conf, shared_data_svc* shared)
    : main_conf_(std::move(conf)), shared_(shared) {}

void run_env_impl::start_init(unilog_logger* logger, const install_info& install) {
    logger_ = logger;
    context::set(L"main_conf", main_conf_.get());
    // profile_ must exist before publish, which dereferences it.
    profile_.reset(new user_profile());
    publish();
    remote::cache_sgt_admin::init(main_conf_->temp_path());
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wdra::run_env_impl::start_init] : init logs over";
    new_theme();
    write_install_record(main_conf_->appdata_path, install);
}

void run_env_impl::restart(const user_profile& profile) {
    UNILOG(log_def::asp_main, log_def::debug)
        << "[dbg: wdra::run_env_impl::restart] :  set_userprofile :" << wide_to_mb(profile.username, cp_utf8);
    // A null profile, as before start_init, is created here so publish has one to copy.
    if (!profile_)
        profile_.reset(new user_profile());
    profile_->id = profile.id;
    profile_->username = profile.username;
    profile_->password = profile.password;
    profile_->email = profile.email;
    profile_->create = profile.create;
    publish();
    context::set(L"main_conf", main_conf_.get());
    new_theme();
    signed_in_ = true;
}

void run_env_impl::clear_profile() {
    profile_.reset(new user_profile());
    publish();
    signed_in_ = false;
}

void run_env_impl::publish() {
    {
        boost::lock_guard<boost::timed_mutex> lock(profile_lock_);
        // Only this local copy loses the password; profile_ keeps it for this process.
        user_profile shown = *profile_;
        shown.password.clear();  // other processes never see the password
        if (shared_ && !shared_->set(L"user", mb_to_wide(shown.to_string(), cp_utf8))) {
            UNILOG(log_def::asp_main, log_def::error)
                << "[err: wdra::run_env_impl::publish] : the shared user entry could not be written";
        }
    }
    context::set(L"user_profile", profile_.get());
}

void run_env_impl::new_theme() {
    // The context is repointed right after the reset, so it follows the new theme object.
    theme_.reset(new wui::skin_theme());
    context::set(L"skin_theme", theme_.get());
}

}  // namespace wdra
