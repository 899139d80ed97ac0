// The hosted browser as the page controls see it: the control they drive and the four events they hear.
#pragma once

#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>

namespace wdra {

// A document the browser completed (the frame's handle of the events). A page control that accepts its
// address gives it the page-script bridge (wui::html_doc_cooperate).
class web_document {
 public:
  virtual ~web_document() = default;
  virtual std::wstring address() const = 0;
  // False once the browser that loaded it is gone.
  virtual bool alive() const = 0;
};

// The hosted browser control.
class web_browser {
 public:
  virtual ~web_browser() = default;
  // Loads the address in the main frame.
  virtual void navigate(const std::wstring& address) = 0;
  // true: the page's script dialogs (alert, confirm, prompt, unload questions) are not shown.
  virtual void put_silent(bool silent) = 0;
  // false: dropping files or links on the browser does not navigate.
  virtual void put_register_as_drop_target(bool on) = 0;
  virtual std::wstring location_url() const = 0;
};

// One per process, made before the window; every page control and the window hold a plain pointer.
// Slots run in connection order on the window thread.
struct browser_signals {
  std::shared_ptr<web_browser> browser;  // empty until the window hosts the browser
  // The main frame's document finished loading (the address it was loaded from, whatever address its script
  // gave it since).
  boost::signals2::signal<void(const std::shared_ptr<web_document>& doc, const std::wstring& address)> document_complete;
  // The main frame committed to a new address.
  boost::signals2::signal<void(const std::shared_ptr<web_document>& doc, const std::wstring& address)> navigate_complete;
  // A navigation is about to start; a slot that sets *cancel stops it.
  boost::signals2::signal<void(bool* cancel, const std::wstring& address)> before_navigate;
  // The player's click asks for a new window to a web address (link target, window.open); a slot that sets
  // *cancel refuses it. Pop-ups no click asked for and other schemes are refused before.
  boost::signals2::signal<void(bool* cancel, const std::wstring& address)> new_window;
};

}  // namespace wdra
