/*
 * Sorts a captured request address into a farm site and reply kind. It scans an ordered table of
 * host-plus-path texts and takes the first whose text occurs anywhere in the address; site_key
 * maps a site number back to a text key.
 */
#include "navi/games/farm_url.h"

namespace wdra {

const char* const qzone_farm_host = "nc.qzone.qq.com";
const char* const qzone_pasture_host = "mc.qzone.qq.com";
const char* const xiaoyou_farm_host = "nc.xiaoyou.qq.com";
const char* const xiaoyou_pasture_host = "mc.xiaoyou.qq.com";

namespace {

struct table_row {
    const char* const* host;
    const char* path;
    int site;
    int type;
};

// Order matters: the first entry found in the address wins.
const table_row farm_url_table[] = {
    {&qzone_farm_host, "/cgi-bin/cgi_farm_getFriendList?mod=friend", site_qzone, url_friend_list},
    {&xiaoyou_farm_host, "/cgi-bin/cgi_farm_getFriendList?mod=friend", site_xiaoyou, url_friend_list},
    {&qzone_farm_host, "/cgi-bin/cgi_farm_index?mod=user&act=run", site_qzone, url_farmland},
    {&xiaoyou_farm_host, "/cgi-bin/cgi_farm_index?mod=user&act=run", site_xiaoyou, url_farmland},
    {&qzone_pasture_host, "/cgi-bin/cgi_enter", site_qzone, url_animals},
    {&xiaoyou_pasture_host, "/cgi-bin/cgi_enter", site_xiaoyou, url_animals},
    {&qzone_farm_host, "/cgi-bin/cgi_farm_getstatus_filter?cmd=3", site_qzone, url_farm_status},
    {&xiaoyou_farm_host, "/cgi-bin/cgi_farm_getstatus_filter?cmd=3", site_xiaoyou, url_farm_status},
    {&qzone_farm_host, "/cgi-bin/cgi_farm_getstatus_filter?cmd=1", site_qzone, url_farm_status},
    {&xiaoyou_farm_host, "/cgi-bin/cgi_farm_getstatus_filter?cmd=1", site_xiaoyou, url_farm_status},
    {&qzone_pasture_host, "/cgi-bin/cgi_get_Exp", site_qzone, url_pasture_status},
    {&xiaoyou_pasture_host, "/cgi-bin/cgi_get_Exp", site_xiaoyou, url_pasture_status},
};

}  // namespace

boost::shared_ptr<url_info> classify_farm_url(const std::string& address) {
    for (const table_row& row : farm_url_table) {
        const std::string url = std::string(*row.host) + row.path;
        if (address.find(url) != std::string::npos) {
            auto info = boost::shared_ptr<url_info>(new url_info);
            info->url = url;
            info->site = row.site;
            info->type = row.type;
            return info;
        }
    }
    // No row matched: a new url_info with an empty url, site_none and url_none, never a null
    // pointer.
    return boost::shared_ptr<url_info>(new url_info);
}

// Every value but site_qzone, site_none included, gives "xiaoyou".
const char* site_key(int site) {
    return site == site_qzone ? "qzone" : "xiaoyou";
}

}  // namespace wdra
