// Test support: recorded farm exchanges from navi/games/testdata, and a
// temporary account folder for the farm data files.
#pragma once

#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>
#include <jsoncpp/json/json.h>

#include "navi/games/farm_env.h"
#include "navi/http/http_msg.h"

namespace farm_test {

struct exchange {
    boost::shared_ptr<http::request> request;
    boost::shared_ptr<http::response> response;
};

// Loads testdata/<name>; "{{now+N}}" tokens become the current time.
exchange load_exchange(const std::string& name);
// Builds an exchange from the text form of a fixture file.
exchange make_exchange(const std::string& text);
// A response whose captured body is `body` (gzip-compressed first when `gzip`).
boost::shared_ptr<http::response> make_response(const std::string& body, bool gzip,
                                                const std::string& encoding = "gzip");
std::string gzip_text(const std::string& plain);
// The text of a fixture file with its time tokens replaced.
std::string fixture_text(const std::string& name);

// A fresh folder below the system's temporary folder, removed with the object.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    const std::wstring& path() const { return _path; }
    std::string narrow() const;
    boost::shared_ptr<wdra::farm_dirs> env() const;

private:
    std::wstring _path;
};

// The parsed content of a file (null when missing or unreadable).
Json::Value read_json_file(const std::wstring& path);
Json::Value parse(const std::string& text);
Json::Value parse(const std::wstring& text);

}  // namespace farm_test
