// What the farm data service's source files share: the log line, the small
// reply helpers and the QQ-uid maps of one operation.  Only the service's own
// sources include it (the helpers' names are taken into wdra here).
#pragma once

#include <climits>
#include <string>

#include <jsoncpp/json/json.h>

#include "text/text_utls.h"
#include "navi/games/farm_env.h"
#include "navi/games/qqfarm_data_svc.h"
#include "navi/games/reply_decode.h"
#include "navi/http/http_msg.h"
#include "navi/md5.h"
#include "unilog/log_def.h"

#define FARM_LOG(level, tag, op) UNILOG(log_def::asp_main, log_def::level) << tag << "wdra::qqfarm_data_svc::" << op << "] : "

namespace wdra {
namespace farm_svc {

inline std::string utf8_text_of(const Json::Value& v) {
    std::wstring out;
    json_to_wstring(v, &out, cp_utf8);
    return wide_to_mb(out, cp_utf8);
}

inline int clamp_int(long long v) {
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

inline std::string target_of(const qqfarm_data_svc::request_ptr& request) {
    return request ? request->target_url() : std::string();
}

inline std::string md5_hex(const std::string& text) {
    return md5(text).hex_digest();
}

}  // namespace farm_svc

using farm_svc::clamp_int;
using farm_svc::md5_hex;
using farm_svc::target_of;
using farm_svc::utf8_text_of;

// The two QQ-uid maps of one operation, read once (they only change under the
// service's mutex, which the operation holds).
struct qqfarm_data_svc::id_maps {
    bool both_exist = false;
    bool qq2uid_parsed = false;
    bool uid2qq_parsed = false;
    // A map could not be read for a passing reason: lists built through the
    // maps would lack ids they hold, so none is written.
    bool read_failed = false;
    Json::Value qq2uid;
    Json::Value uid2qq;

    id_maps(const qqfarm_data_svc& svc, const char* op) {
        both_exist = farm_file_exists(svc.db_path("uid2qq.db")) && farm_file_exists(svc.db_path("qq2uid.db"));
        const source q = svc.read_source("qq2uid.db", qq2uid, op);
        const source u = svc.read_source("uid2qq.db", uid2qq, op);
        qq2uid_parsed = q == source::parsed;
        uid2qq_parsed = u == source::parsed;
        read_failed = q == source::failed || u == source::failed;
    }

    bool uid_of(const std::string& qq_utf8, int* out) const {
        *out = 0;
        const Json::Value& v = json_member(qq2uid, qq_utf8.c_str());
        if (!qq2uid_parsed || !v.isInt())
            return false;
        *out = v.asInt();
        return true;
    }

    bool qq_of(int uid, std::string* out) const {
        *out = "0";
        const Json::Value& v = json_member(uid2qq, std::to_string(uid).c_str());
        if (!uid2qq_parsed || v.isNull())
            return false;
        *out = utf8_text_of(v);
        return true;
    }
};

}  // namespace wdra
