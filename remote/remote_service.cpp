/*
 * Keeps the process-wide cache folder name behind a mutex, creates that folder, and wraps a single
 * GET in service_base::remote_get. remote_get asks its factory for an accessor, buffers the reply
 * body, and copies it to the caller's stream only when the outcome allows. It turns every
 * exception into a logged false result. get_acs is the factory that callers bind, and it builds a
 * fresh curl_accessor on each call.
 */
#include "remote/remote_service.h"

#include <mutex>
#include <sstream>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>

#include "text/text_utls.h"
#include "remote/curl_accessor.h"
#include "unilog/err_def.h"

namespace wdra {
namespace remote {

namespace {

// Guards cache_folder, which init writes and folder reads.
std::mutex folder_mutex;
std::wstring cache_folder;

}  // namespace

void cache_sgt_admin::init(const std::wstring& folder) {
    // libcurl is set up first, so the set-up happens even for an empty folder.
    curl_global_setup();
    {
        std::lock_guard<std::mutex> lock(folder_mutex);
        // The name is stored before any disk work, so folder() returns it even when the folder
        // cannot be created.
        cache_folder = folder;
    }
    if (folder.empty())
        return;
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    const fs::path dir(folder);
    // Mode 0700 goes only on a folder created here, and only on its last component; an existing
    // folder keeps its mode, and so do parents made by create_directories.
    if (!fs::exists(dir, ec) && fs::create_directories(dir, ec))
        fs::permissions(dir, fs::owner_all, ec);
    if (ec) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: " << "wdra::remote::cache_sgt_admin::init" << "] : "
            << "cache folder " << wide_to_mb(folder, cp_utf8) << " : " << ec.message();
    }
}

std::wstring cache_sgt_admin::folder() {
    std::lock_guard<std::mutex> lock(folder_mutex);
    return cache_folder;
}

// The level is ignored: every level gets the same accessor, with no observer.
remote_accessor_ptr remote_utls::get_acs(service_def::update_level_t) {
    return remote_accessor_ptr(new curl_accessor(nullptr));
}

service_base::service_base(factory_t factory, unilog_logger* logger)
    : factory_(std::move(factory)), logger_(logger) {}

service_base::~service_base() = default;

bool service_base::remote_get(const std::string& url, std::ostream& out, bool only_ok,
                              int timeout) {
    // Exceptions from the factory, the option checks or the stream post are caught below, logged,
    // and answered with false.
    try {
        // An empty factory and a null accessor both end the call with false and nothing written.
        remote_accessor_ptr acs = factory_ ? factory_() : remote_accessor_ptr();
        if (!acs)
            return false;
        // The body goes to a private buffer first, so with only_ok set a failed transfer's partial
        // or error body never reaches out.
        std::stringstream body;
        const access_result r = acs->get(url, body, logger_, timeout);
        if (!r.ok) {
            UNILOG(log_def::asp_main, log_def::info)
                << "[info : " << "wdra::remote::service_base::remote_get" << "] : "
                << (r.message ? r.message->str() : std::string());
        }
        if (r.ok || !only_ok) {
            const std::string text = body.str();
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        return r.ok;
    } catch (const std::exception& e) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: " << "wdra::remote::service_base::remote_get" << "] : "
            << boost::diagnostic_information(e);
    } catch (...) {
        UNILOG(log_def::asp_main, log_def::error)
            << "[err: " << "wdra::remote::service_base::remote_get" << "] : " << "unknown error";
    }
    return false;
}

}  // namespace remote
}  // namespace wdra
