// A notification area of our own for the tests: owns the X tray selection and embeds the icons that ask
// to dock, as a desktop's panel does. It runs in a helper process, so that killing it is a tray that
// went away as a panel does (the X server hands the icons back to the root window).
#pragma once

#include <functional>
#include <memory>

namespace gui_test {

class fake_tray {
 public:
  fake_tray();
  ~fake_tray();
  fake_tray(const fake_tray&) = delete;
  fake_tray& operator=(const fake_tray&) = delete;
  int docked() const;  // icons that asked to dock so far
  void on_dock(std::function<void()> f);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace gui_test
