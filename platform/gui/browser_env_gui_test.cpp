/*
 * Tests, on the test desktop, where the browser keeps its data: a profile made with no folders
 * must write its site data below the product's private 0700 folders and not into the engine's
 * default folders named after the program, and two profiles with folders of their own must not see
 * each other's cookies. Each test builds pages on a local `page_server`, opens a window and loads
 * the pages through `gui_test::browser_view`, then checks the file system or what the server
 * recorded.
 */
#include "platform/gui/browser_env.h"

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "platform/gui/gui_test_util.h"
#include "platform/gui/window.h"

namespace gui = platform::gui;

namespace {

// Only the permission bits, including setuid, setgid and sticky, are returned. A path that cannot
// be stat'ed gives 0, so a missing folder fails the 0700 checks below instead of stopping the
// test.
unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A page that keeps site data (local storage, a database) in a profile with no folders of its own: the
// engine's folders lie below the product's private ones, never in a folder of the engine's choosing
// (by default one named after the program, readable by every user).
TEST(BrowserEnvGui, SiteDataOfAProfileWithoutFoldersStaysInTheProductsPrivateFolders) {
  ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
  const std::string data_home = g_get_user_data_dir(), cache_home = g_get_user_cache_dir();
  const std::string program = g_get_prgname();
  gui_test::page_server server;
  // The page writes to local storage and opens an IndexedDB store, and it moves on to /kept only
  // once the database has opened. Reaching /kept therefore means both kinds of site data were
  // written.
  server.add("/keep", "<html><body><script>"
                      "localStorage.setItem('k', 'v');"
                      "const open = indexedDB.open('store', 1);"
                      "open.onupgradeneeded = () => open.result.createObjectStore('s');"
                      "open.onsuccess = () => { location.href = '/kept'; };"
                      "</script></body></html>");
  server.add("/kept", "<html><body>kept</body></html>");

  gui::window_style s;
  s.place = gui::rect{800, 300, 1000, 500};
  auto w = gui::window::create(s);
  {
    // The inner block ends the view before any folder is examined.
    gui_test::browser_view view(*w, gui::make_browser_profile(gui::browser_folders{}));
    ASSERT_TRUE(view.load(server.url("/keep"), server.url("/kept")));
  }

  // The engine's own defaults would be folders named after the program under the XDG data and
  // cache homes; neither may appear.
  EXPECT_FALSE(std::filesystem::exists(data_home + "/" + program)) << "the engine's default data folder";
  EXPECT_FALSE(std::filesystem::exists(cache_home + "/" + program)) << "the engine's default cache folder";
  EXPECT_EQ(mode_of(data_home + "/wendra"), 0700u);
  EXPECT_EQ(mode_of(gui::default_browser_data_folder()), 0700u);
  EXPECT_EQ(mode_of(cache_home + "/wendra"), 0700u);
  // A single regular file anywhere below the default data folder is enough; an empty or file-less
  // tree leaves the flag false.
  bool kept_below_ours = false;
  for (auto& entry : std::filesystem::recursive_directory_iterator(gui::default_browser_data_folder()))
    kept_below_ours = kept_below_ours || entry.is_regular_file();
  EXPECT_TRUE(kept_below_ours) << "the site data went elsewhere";
}

// Two accounts' folders: one's cookies never reach the other.
TEST(BrowserEnvGui, AccountsKeepTheirCookiesApart) {
  ASSERT_TRUE(gui_test::start_gui()) << "a GUI test needs the test desktop";
  gui_test::temp_folder folder("wendra-cookies");
  // It is declared after `folder`, so it is destroyed first: the engine processes end before the
  // temporary folder is removed.
  gui_test::engine_processes_end engines;  // the profiles' processes, which write in the folder
  const std::string& root = folder.path();
  gui::browser_folders a{root + "/a/cookies", root + "/a/cache", root + "/a/appdata"};
  gui::browser_folders b{root + "/b/cookies", root + "/b/cache", root + "/b/appdata"};
  gui_test::page_server server;
  std::vector<std::string> cookies;
  // Each /set reply carries a cookie valid for an hour on every path of the server.
  server.add("/set", [](const std::string&, const std::string&) {
    gui_test::page_server::reply r{"<html><body>set</body></html>"};
    r.headers.push_back({"Set-Cookie", "acct=one; Max-Age=3600; Path=/"});
    return r;
  });
  // The second argument is the Cookie header the browser sent; it is recorded as is, and is empty
  // when the profile has no cookie for this server.
  server.add("/show", [&](const std::string&, const std::string& cookie) {
    cookies.push_back(cookie);
    return gui_test::page_server::reply{"<html><body>show</body></html>"};
  });
  gui::window_style s;
  s.place = gui::rect{800, 300, 1000, 500};
  auto w = gui::window::create(s);
  // Each call makes a fresh view over the profile, and that view ends when the call returns. A
  // cookie seen by a later call is therefore kept by the profile, not by the view.
  auto load = [&](const std::shared_ptr<gui::browser_profile>& profile, const std::vector<std::string>& paths) {
    gui_test::browser_view view(*w, profile);
    for (const auto& p : paths)
      if (!view.load(server.url(p))) return ::testing::AssertionFailure() << p << " did not load";
    return ::testing::AssertionSuccess();
  };
  auto pa = gui::make_browser_profile(a);
  auto pb = gui::make_browser_profile(b);
  ASSERT_TRUE(load(pa, {"/set", "/show"}));
  ASSERT_TRUE(load(pb, {"/show"}));
  ASSERT_TRUE(load(pa, {"/show"}));  // a new view of the same account still has its cookie
  // There is one entry per /show. Account a sees its cookie, account b sees nothing, and a new
  // view of account a sees the cookie again.
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], "acct=one");
  EXPECT_EQ(cookies[1], "");
  EXPECT_EQ(cookies[2], "acct=one");
  // Account a's cookie database lies in the cookie folder it was given.
  EXPECT_TRUE(g_file_test((root + "/a/cookies/cookies.sqlite").c_str(), G_FILE_TEST_EXISTS));
}

}  // namespace
