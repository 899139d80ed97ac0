// Inside view of a browser profile (WebKit types); for platform/gui sources only.
#pragma once

#include "platform/gui/browser_env.h"

#include <webkit2/webkit2.h>

namespace platform::gui {

class browser_profile {
 public:
  explicit browser_profile(const browser_folders& folders);
  ~browser_profile();
  browser_profile(const browser_profile&) = delete;
  browser_profile& operator=(const browser_profile&) = delete;

  WebKitWebContext* context() const { return context_; }
  WebKitWebsiteDataManager* data_manager() const { return manager_; }
  const browser_folders& folders() const { return folders_; }
  void apply_proxy();

 private:
  browser_folders folders_;
  WebKitWebsiteDataManager* manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace platform::gui
