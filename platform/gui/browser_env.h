// The browser environment of this process: one web context per set of data folders, the proxy that every
// view of the process uses, and where our web-process extension lies.
#pragma once

#include <memory>
#include <string>

namespace platform::gui {

// Folders of one account's browser data. An empty cache folder is default_browser_cache_folder() and an
// empty appdata folder default_browser_data_folder(), for every program of the product.
struct browser_folders {
  std::string cookies;  // the cookie database
  std::string cache;    // the page cache
  std::string appdata;  // site data: local storage, databases, service workers, ...
};

// The page cache of profiles made with an empty cache folder: $XDG_CACHE_HOME/wendra/webcache (the
// cleaner empties it). Needs no display.
std::string default_browser_cache_folder();

// The site data of profiles made with an empty appdata folder: $XDG_DATA_HOME/wendra/webdata, below the
// product's own data folder (0700). Needs no display.
std::string default_browser_data_folder();

// Moves the two defaults above for this process (a program whose user data lie in a folder of their own
// keeps its browser's there too); an empty folder keeps that default. Before the first profile is made.
void set_default_browser_folders(const std::string& data, const std::string& cache);

// The browser engine's version, e.g. "WebKitGTK 2.40.5". Needs no display.
std::string browser_engine_version();

// Sets the folders of the process's own profile. Only before its first view exists; false afterwards
// (the folders of a running web context cannot move).
bool set_browser_folders(const browser_folders& folders);
browser_folders browser_folders_in_use();

// Points every browser view of this process, now and later, at an HTTP proxy at host:port, for all
// addresses (no bypass list, local host names included). Answers true when the setting was made.
bool set_browser_proxy(const std::string& host, unsigned port);

// Folder of our web-process extension module; by default "webext" beside the running program.
void set_web_extension_dir(const std::string& dir);
std::string web_extension_dir();

// One web context with its data folders. Views made with the same profile share cookies and caches.
class browser_profile;
// The process's profile, made on first use with the folders set above.
std::shared_ptr<browser_profile> default_browser_profile();
// A profile of its own (a second account in the same process, tools, tests).
std::shared_ptr<browser_profile> make_browser_profile(const browser_folders& folders);

}  // namespace platform::gui
