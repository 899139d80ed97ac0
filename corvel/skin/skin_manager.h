// The process's skin: loads one theme from the skins folder and keeps the dialog skins made from it.
//
// A theme is "<folder>/<name>.db" (the scrambled ".db" form) when that file exists, else
// "<folder>/<name>.conf" (UTF-8 JSON). Nothing about loading is reported to the caller: a missing or
// unreadable theme leaves the manager empty and find() answers null (the reason is logged).
#pragma once

#include "corvel/skin/main_dialog.h"

#include <memory>
#include <string>
#include <vector>

namespace wui_skin {

// Whether a theme name from the user's options may name a theme file: not empty, no path separator,
// no "..".
bool valid_theme_name(const std::wstring& name);

class skin_manager {
 public:
  static skin_manager* ins();
  ~skin_manager();

  // Reads the theme `name` from `folder` (which ends with "/"). A name that would leave the folder
  // loads nothing. A second load replaces what the first one made, unless a dialog skin of it is
  // attached to a window (then it is refused).
  void load(const std::wstring& folder, const std::wstring& name);
  // The first dialog skin with that id, or null.
  main_dialog* find(int id) const;
  // Gives every dressed window its own handler back (at exit).
  void restore_windows();

  const std::wstring& theme_path() const { return theme_path_; }
  bool scrambled() const { return scrambled_; }
  // Parses theme text (UTF-8 JSON) into dialog skins; false when it is not a theme. For tests and load.
  bool parse(const std::string& json_text);
  // Back to the state before any load: no dialog skins, theme path or folder.
  void clear();

 private:
  skin_manager() = default;
  std::wstring theme_path_;
  std::wstring folder_;
  bool scrambled_ = false;
  std::vector<std::unique_ptr<main_dialog>> components_;
};

}  // namespace wui_skin
