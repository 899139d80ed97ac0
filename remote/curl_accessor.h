// remote_accessor over the libcurl easy interface.
//
// One accessor owns one easy handle and is used by one thread at a time; make
// one per download on the thread that downloads.  libcurl's global set-up runs
// once per process through curl_global_setup(), which the programs call on
// their starting thread before any worker exists (cache_sgt_admin::init does).
//
// Every failed option or information call raises sys_err tagged with the call's
// expression text; only the transfer itself reports failure in the result.
// Redirects are followed only to http and https, at most max_redirects times.
#pragma once

#include <functional>
#include <string>

#include "remote/remote_accessor.h"

namespace wdra {

// curl_global_init, once per process; later calls do nothing.  Raises sys_err
// when libcurl cannot be set up.
void curl_global_setup();

class curl_accessor : public remote_accessor {
public:
    // `ob` may be null and is not owned.  Raises sys_err "Failed to create CURL
    // connection\n" when no handle can be made.
    explicit curl_accessor(transfer_observer* ob);
    ~curl_accessor() override;
    curl_accessor(const curl_accessor&) = delete;
    curl_accessor& operator=(const curl_accessor&) = delete;

    access_result get(const std::string& url, std::ostream& out, unilog_logger* logger,
                      long timeout) override;
    access_result post(const std::string& url, const std::string& field,
                       const std::string& file_name, std::ostream& out, long timeout) override;
    access_result post(const std::string& url, const std::string& field, std::istream& in,
                       std::ostream& out, long timeout) override;
    // Posts the url-encoded form-field text; a status of 400 or above fails the
    // transfer (its libcurl code is the result).
    virtual access_result post_fields(const std::string& url, const std::string& fields,
                                      std::ostream& out, long timeout);

    static constexpr long max_redirects = 10;

private:
    void set_optional_texts(const char* func);
    access_result send_form(const std::string& url, access_result r,
                            const std::function<void(void*)>& fill_part, std::ostream& out, long timeout);

    transfer_observer* _ob;
    void* _handle;  // CURL*
    std::string _cookie_file;
    std::string _cookie_str;
    std::string _user_agent;
    std::string _referer;
};

}  // namespace wdra
