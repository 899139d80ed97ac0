// The farm data service: captured farm and pasture replies in, farm data files
// and page notices out.
//
// Five save operations, one per kind of captured reply, run on the executor's
// workers (several at once).  Each decodes the reply, writes the data files of
// the account's data folder, updates the will-ripe, filter and help stores and
// raises its page notice.  The page answers read the files back on the window
// thread.  One service-wide mutex is held around every read-merge-write of the
// data files (and every marker test-and-write), and the answers take it while
// they read, so two saves never interleave on a file and no reader sees one half
// written.  Files are written through a temporary file and a rename; a failed
// write fails its save (answer false, error logged, no marker written), and so
// does a failed read of a file that another one is built from.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>
#include <jsoncpp/json/json.h>

#include "navi/games/farm_stores.h"

namespace http {
struct request;
struct response;
}  // namespace http

namespace wdra {

class farm_env;

class qqfarm_data_svc {
public:
    typedef boost::shared_ptr<http::request> request_ptr;
    typedef boost::shared_ptr<http::response> response_ptr;
    // Where notices go: (name, owner uid or 0).  The default fires neo's notice
    // signal as the game window expects.
    typedef std::function<void(const std::wstring& name, int data)> notice_sink;

    explicit qqfarm_data_svc(const boost::shared_ptr<farm_env>& env, notice_sink sink = notice_sink());
    qqfarm_data_svc(const qqfarm_data_svc&) = delete;
    qqfarm_data_svc& operator=(const qqfarm_data_svc&) = delete;

    // The process's service, over the installed farm environment (install_farm_env);
    // built on first use, replaced by install().
    static boost::shared_ptr<qqfarm_data_svc> ins();
    // Replaces the process's service by one over `env` (the game window calls it
    // once at start, before any page or save runs; references taken from the
    // previous service, such as will_ripe_store::ins(), end with it).
    static void install(const boost::shared_ptr<farm_env>& env);

    // Save operations (executor workers).
    bool save_friends(const request_ptr& request, const response_ptr& response);
    bool save_farmland(const request_ptr& request, const response_ptr& response);
    bool save_animals(const request_ptr& request, const response_ptr& response);
    bool save_farmstatus_filter(const request_ptr& request, const response_ptr& response);
    bool save_pasturestatus_filter(const request_ptr& request, const response_ptr& response);

    // Page notices.
    void notice_get_current_farm(int owner);
    void notice_get_current_pasture(int owner);
    void notice_set_farm_help();
    void notice_set_pasture_help();
    void notice_friends_update();

    // Page answers (window thread): file texts as wide text, "" when missing.
    std::wstring farm_json(int owner);
    std::wstring pasture_json(int owner);
    std::wstring friends_json();
    // {"qzone": [...], "xiaoyou": [...]} of lists saved less than a day ago, ids filled.
    std::wstring farm_help_json();
    std::wstring pasture_help_json();
    std::wstring pasture_daichan_json();

    // Help-list updates after a visit to a friend's farm or pasture.
    void update_farm_help(const std::wstring& visited_qq, int owner, int site);
    void update_pasture_help(int owner);

    // The QQ-uid maps written from the QZone friend list ("qq2uid.db", "uid2qq.db").
    bool uid_of_qq(const std::wstring& qq, int* out);
    bool qq_of_uid(int uid, std::wstring* out);
    // Fills "qq": "0" from the uid, or uid 0 from the QQ number; only when both maps exist.
    void fill_ids(Json::Value& list);

    will_ripe_store& will_ripe() { return _will_ripe; }
    filter_data_store& filter_data() { return _filter; }
    const boost::shared_ptr<farm_env>& env() const { return _env; }

private:
    struct id_maps;

    // What a data file that another file is built from gave: its parsed
    // text; nothing (missing, unreadable, or a text that does not parse: the
    // built file goes without its part); or a read that failed for a passing
    // reason (out of descriptors...), logged: the built file must then be
    // left as it is, or it would lose the part that was not read.
    enum class source { parsed, none, failed };

    std::wstring db_path(const std::string& name) const;
    std::string read_db(const std::string& name) const;
    source read_source(const std::string& name, Json::Value& value, const char* op) const;
    bool write_db(const std::string& name, const Json::Value& value, const char* op);
    bool write_db_text(const std::string& name, const std::string& text, const char* op);
    bool marker_equals(const std::string& marker, const std::string& digest) const;
    bool write_marker(const std::string& marker, const std::string& digest, const char* op);
    bool write_site_lists(const std::string& stem, int site, const Json::Value& list, const char* op);
    std::wstring help_answer(const std::string& file, bool check_age);
    void rewrite_help_file(const std::string& file, std::initializer_list<const char*> counts,
                           const std::function<bool(int list_site, Json::Value& entry)>& done, const char* op);
    void raise(const std::wstring& name, int data, const char* op);

    boost::shared_ptr<farm_env> _env;
    notice_sink _sink;
    std::recursive_mutex _file_mutex;
    will_ripe_store _will_ripe;
    filter_data_store _filter;
};

}  // namespace wdra
