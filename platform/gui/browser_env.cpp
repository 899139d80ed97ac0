/*
 * Keeps the process-wide settings for WebKitGTK browser profiles in one mutex-guarded env_state:
 * default folders, the folders of the default profile, the proxy and the web extension folder.
 * Each browser_profile builds its own website data manager and web context from folders, falling
 * back to the defaults. make_browser_profile keeps a weak reference to each profile it makes, so
 * set_browser_proxy can apply a new proxy to profiles already alive. The default profile is made
 * on first request from the folders set by then, and set_browser_folders is refused after that.
 */
#include "platform/gui/browser_env_impl.h"

#include <glib/gstdio.h>

#include <mutex>
#include <vector>

namespace platform::gui {
namespace {

struct env_state {
  std::mutex lock;
  browser_folders folders;
  std::string default_data;   // empty: below the user's XDG data folder
  std::string default_cache;  // empty: below the user's XDG cache folder
  bool proxy_set = false;
  std::string proxy_uri;
  std::string extension_dir;
  std::shared_ptr<browser_profile> default_profile;
  // Weak references, so this list does not keep profiles alive.
  std::vector<std::weak_ptr<browser_profile>> profiles;
};

env_state& env() {
  static env_state* s = new env_state;  // lives as long as the process; views may outlive statics
  return *s;
}

std::string program_folder() {
  // Reads the running executable's path; when it cannot be read the folder is ".".
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return ".";
  gchar* dir = g_path_get_dirname(exe);
  std::string out(dir);
  g_free(dir);
  g_free(exe);
  return out;
}

std::string join(const std::string& dir, const char* leaf) {
  gchar* p = g_build_filename(dir.c_str(), leaf, nullptr);
  std::string out(p);
  g_free(p);
  return out;
}

void make_private_dir(const std::string& dir) {
  // Empty folders are skipped; created folders are owner-only (0700).
  if (!dir.empty()) g_mkdir_with_parents(dir.c_str(), 0700);
}

void on_initialize_extensions(WebKitWebContext* ctx, gpointer) {
  // Reads web_extension_dir each time the engine initializes extensions, so the folder in effect
  // at that moment is used.
  webkit_web_context_set_web_extensions_directory(ctx, web_extension_dir().c_str());
}

}  // namespace

std::string default_browser_data_folder() {
  {
    // The lock is held only while reading the override; the fallback path is built outside it.
    std::lock_guard<std::mutex> g(env().lock);
    if (!env().default_data.empty()) return env().default_data;
  }
  return join(join(g_get_user_data_dir(), "wendra"), "webdata");
}

std::string default_browser_cache_folder() {
  {
    std::lock_guard<std::mutex> g(env().lock);
    if (!env().default_cache.empty()) return env().default_cache;
  }
  return join(join(g_get_user_cache_dir(), "wendra"), "webcache");
}

void set_default_browser_folders(const std::string& data, const std::string& cache) {
  std::lock_guard<std::mutex> g(env().lock);
  env().default_data = data;
  env().default_cache = cache;
}

std::string browser_engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

browser_profile::browser_profile(const browser_folders& folders) : folders_(folders) {
  // One cache folder for every profile without its own, whatever the program is called, so the cleaner
  // knows what to empty.
  std::string cache = folders.cache.empty() ? default_browser_cache_folder() : folders.cache;
  // Without a data folder the engine would make one named after the program in $XDG_DATA_HOME, open to
  // every user: site data goes below the product's private folder instead.
  std::string data = folders.appdata.empty() ? default_browser_data_folder() : folders.appdata;
  // The folders are created as private before the engine can create them with its own permissions.
  make_private_dir(data);
  make_private_dir(cache);
  make_private_dir(folders.cookies);
  // The property list ends with nullptr.
  manager_ = WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  context_ = webkit_web_context_new_with_website_data_manager(manager_);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), nullptr);
  if (!folders.cookies.empty()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    webkit_cookie_manager_set_persistent_storage(cookies, join(folders.cookies, "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  // Applies a proxy set earlier; proxies set later reach this profile through set_browser_proxy.
  apply_proxy();
}

browser_profile::~browser_profile() {
  // The context is released before the data manager it was made with.
  if (context_) g_object_unref(context_);
  if (manager_) g_object_unref(manager_);
}

void browser_profile::apply_proxy() {
  std::string uri;
  {
    // The URI is copied under the lock, and the engine is called after the lock is released; with
    // no proxy set the engine's default stays.
    std::lock_guard<std::mutex> g(env().lock);
    if (!env().proxy_set) return;
    uri = env().proxy_uri;
  }
  // An empty, null-terminated list: no host bypasses the proxy.
  const gchar* const no_bypass[] = {nullptr};
  WebKitNetworkProxySettings* s = webkit_network_proxy_settings_new(uri.c_str(), no_bypass);
  webkit_website_data_manager_set_network_proxy_settings(manager_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, s);
  webkit_network_proxy_settings_free(s);
}

bool set_browser_folders(const browser_folders& folders) {
  std::lock_guard<std::mutex> g(env().lock);
  // Once the default profile exists its folders are in use, so changing them is refused.
  if (env().default_profile) return false;
  env().folders = folders;
  return true;
}

browser_folders browser_folders_in_use() {
  std::lock_guard<std::mutex> g(env().lock);
  return env().folders;
}

bool set_browser_proxy(const std::string& host, unsigned port) {
  if (host.empty() || port == 0 || port > 65535) return false;
  std::vector<std::shared_ptr<browser_profile>> live;
  {
    std::lock_guard<std::mutex> g(env().lock);
    env().proxy_set = true;
    env().proxy_uri = "http://" + host + ":" + std::to_string(port);
    for (auto& w : env().profiles)
      if (auto p = w.lock()) live.push_back(p);
  }
  // Live profiles are collected under the lock and updated after it is released, because
  // apply_proxy takes the same non-recursive mutex.
  for (auto& p : live) p->apply_proxy();
  return true;
}

void set_web_extension_dir(const std::string& dir) {
  std::lock_guard<std::mutex> g(env().lock);
  env().extension_dir = dir;
}

std::string web_extension_dir() {
  {
    std::lock_guard<std::mutex> g(env().lock);
    if (!env().extension_dir.empty()) return env().extension_dir;
  }
  return join(program_folder(), "webext");
}

std::shared_ptr<browser_profile> make_browser_profile(const browser_folders& folders) {
  // Built outside the lock, because the constructor calls functions that take the lock themselves.
  auto p = std::make_shared<browser_profile>(folders);
  std::lock_guard<std::mutex> g(env().lock);
  env().profiles.push_back(p);
  return p;
}

std::shared_ptr<browser_profile> default_browser_profile() {
  browser_folders folders;
  {
    std::lock_guard<std::mutex> g(env().lock);
    if (env().default_profile) return env().default_profile;
    folders = env().folders;
  }
  // Two threads may both build a profile here; the one stored first becomes the default, and both
  // callers return it.
  auto p = make_browser_profile(folders);
  std::lock_guard<std::mutex> g(env().lock);
  if (!env().default_profile) env().default_profile = p;
  return env().default_profile;
}

}  // namespace platform::gui
