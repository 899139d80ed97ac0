// A notification area of our own for the tests: owns the X tray selection and embeds the icons that ask
// to dock, as a desktop's panel does. It runs in a helper process; when it stops it hands its icons back
// to the root window first, as panels do, so they can wait for the next tray.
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
  // Gives every docked icon back to the root window (before the tray goes away).
  void release_icons();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace gui_test
