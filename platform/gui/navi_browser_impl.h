// Inside view of the browser host, shared with the page-script bridge; for platform/gui sources only.
#pragma once

#include "platform/gui/navi_browser.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <vector>

namespace platform::gui {

// One installed bridge: the document companion's end of a view.
struct bridge_binding {
  uint64_t doc = 0;            // the document the web process confirmed; 0 until then
  bool no_context_menu = false;
  std::function<void(int32_t dispid, const std::string& name, std::vector<std::wstring> args)> on_call;
};

// What the host, its control and its documents share; view is null once the host is gone.
struct view_link {
  WebKitWebView* view = nullptr;
  bool silent = false;
  std::vector<std::weak_ptr<bridge_binding>> bindings;
};

class web_document_impl : public wdra::web_document {
 public:
  web_document_impl(std::shared_ptr<view_link> link, std::string uri) : link_(std::move(link)), uri_(std::move(uri)) {}
  std::wstring address() const override;
  bool alive() const override { return link_->view != nullptr; }
  const std::shared_ptr<view_link>& link() const { return link_; }
  const std::string& uri() const { return uri_; }

 private:
  std::shared_ptr<view_link> link_;
  std::string uri_;
};

}  // namespace platform::gui
