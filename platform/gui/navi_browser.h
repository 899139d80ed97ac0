// The browser host of the game window: a WebKit view in a child area of a window, started on
// "about:blank", whose events feed the process's browser signals.
#pragma once

#include "platform/gui/browser_env.h"
#include "platform/gui/browser_signals.h"
#include "platform/gui/window.h"

#include <functional>
#include <memory>
#include <string>

class navi_browser {
 public:
  // signals: the process's record, not owned; it must outlive this host.
  explicit navi_browser(wdra::browser_signals* signals);
  ~navi_browser();  // the view goes with the host
  navi_browser(const navi_browser&) = delete;
  navi_browser& operator=(const navi_browser&) = delete;

  // Makes the view inside parent at place (parent's client coordinates) on "about:blank". vscroll false
  // hides the page's scroll bars. profile: the web context; the process's own when empty.
  bool create(platform::gui::window& parent, const platform::gui::rect& place, bool vscroll,
              std::shared_ptr<platform::gui::browser_profile> profile = {});
  bool created() const;
  // The hosted control (what the window stores in the signals' browser); empty before create.
  std::shared_ptr<wdra::web_browser> control() const;
  void move(const platform::gui::rect& place);
  void show();
  void hide();

  // What a new window that no slot refused does: by default the user's own web browser opens the
  // address (the page never gets a second view of ours). Only a new window the player's click asked for, to an
  // http or https address, gets this far, and only one for each click (or key press) of the player on the view.
  void set_external_opener(std::function<void(const std::wstring& address)> open);

  // What the view shows when the main frame cannot load an address (no network, a refused or cut
  // connection, an unknown scheme, an empty address): page_for answers the address of a page of our own
  // for the failed address, which the view then loads in its place; an empty answer leaves the engine's
  // own error text. An address or an answer the engine refuses itself (a port it blocks, a type it cannot
  // show) fails too; a cancelled navigation, a slot's refusal or a download is no failure. F5 on that page
  // tries the failed address again.
  void set_failed_load_page(std::function<std::wstring(const std::wstring& failed)> page_for);

  struct impl;

 private:
  std::shared_ptr<impl> impl_;
};
