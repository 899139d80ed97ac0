// Which captured address is which farm reply of which site.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

namespace wdra {

// Farm sites: the QZone site and the school-friends site; 2 is neither.
enum farm_site { site_xiaoyou = 0, site_qzone = 1, site_none = 2 };

// Reply kinds of the farm URL table; 5 is none.
enum farm_url_type {
    url_friend_list = 0,
    url_farmland = 1,
    url_farm_status = 2,
    url_pasture_status = 3,
    url_animals = 4,
    url_none = 5,
};

struct url_info {
    std::string url;  // host immediately followed by path and query
    int site = site_none;
    int type = url_none;
};

// The first table entry whose text occurs in `address` (host + path, the form of
// http::request::target_url), or {"", 2, 5}.
boost::shared_ptr<url_info> classify_farm_url(const std::string& address);

// The JSON key of a site in the farm data files: "qzone" for 1, else "xiaoyou".
const char* site_key(int site);

// The game hosts of the table.
extern const char* const qzone_farm_host;
extern const char* const qzone_pasture_host;
extern const char* const xiaoyou_farm_host;
extern const char* const xiaoyou_pasture_host;

}  // namespace wdra
