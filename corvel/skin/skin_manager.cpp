/*
 * Loads one theme file from a skins folder into the process-wide skin_manager and keeps the dialog
 * skin built from it. load refuses while any dialog skin is attached, then clears and checks the
 * name. It prefers "<name>.db", decoded with db_decode, over "<name>.conf", and hands the text to
 * parse. parse builds one main_dialog from the "mainfrm" object, with picture names joined to the
 * folder. Failures are only logged and leave the manager empty, so find answers null.
 */
#include "corvel/skin/skin_manager.h"

#include "text/text_utls.h"
#include "corvel/skin/theme_value.h"
#include "corvel/skin/window_chain.h"
#include "unilog/log_def.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace wui_skin {

namespace {
void log_error(const std::string& text) {
  UNILOG(log_def::asp_main, log_def::error) << "[err: wui_skin::skin_manager::load] : " << text;
}
// Existing means openable for reading, so an unreadable ".db" counts as absent and the ".conf"
// form is used instead.
bool file_exists(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return f.good();
}
}  // namespace

bool valid_theme_name(const std::wstring& name) {
  // Any ".." anywhere is refused, so "a..b" fails too; with separators and NUL also refused, the
  // name cannot point outside the folder.
  if (name.empty() || name == L"." || name.find(L"..") != std::wstring::npos) return false;
  for (wchar_t c : name)
    if (c == L'/' || c == L'\\' || c == L'\0') return false;
  return true;
}

skin_manager* skin_manager::ins() {
  static skin_manager manager;
  return &manager;
}

skin_manager::~skin_manager() = default;

void skin_manager::clear() {
  components_.clear();
  theme_path_.clear();
  folder_.clear();
  scrambled_ = false;
}

void skin_manager::load(const std::wstring& folder, const std::wstring& name) {
  // The owner keeps plain pointers to a dialog skin in use (and its tab strip): it stays.
  for (auto& c : components_)
    if (c->attached()) {
      log_error("a theme is in use; it is not replaced");
      return;
    }
  // Clearing comes only after the in-use check, so a refused load keeps the old theme whole.
  clear();
  folder_ = folder;
  // An empty folder stays empty, so the theme name is then a path relative to the working
  // directory.
  if (!folder_.empty() && folder_.back() != L'/') folder_ += L'/';
  // The name comes from the user's options: it may only name a file of the skins folder.
  if (!valid_theme_name(name)) {
    log_error("theme name \"" + wide_to_mb(name, cp_utf8) + "\" is not a file name of the skins folder");
    return;
  }
  const std::wstring db = folder_ + name + L".db";
  scrambled_ = file_exists(wide_to_mb(db, cp_utf8));
  theme_path_ = scrambled_ ? db : folder_ + name + L".conf";

  std::ifstream in(wide_to_mb(theme_path_, cp_utf8), std::ios::binary);
  if (!in) {
    log_error("cannot open theme " + wide_to_mb(theme_path_, cp_utf8));
    return;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (scrambled_) text = db_decode(text);
  if (!parse(text)) log_error("theme " + wide_to_mb(theme_path_, cp_utf8) + " holds no main window");
}

bool skin_manager::parse(const std::string& json_text) {
  Json::Value root;
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(json_text.data(), json_text.data() + json_text.size(), &root, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // nested too deep for the reader
  }
  const Json::Value& mainfrm = theme_member(root, "mainfrm");
  if (!mainfrm.isObject()) return false;
  auto dialog = std::make_unique<main_dialog>();
  dialog->load(mainfrm, wide_to_mb(folder_, cp_utf8));
  components_.push_back(std::move(dialog));
  return true;
}

// Linear scan; since parse appends without clearing, two parse calls can hold the same id and the
// earlier dialog wins.
main_dialog* skin_manager::find(int id) const {
  for (auto& c : components_)
    if (c->id == id) return c.get();
  return nullptr;
}

void skin_manager::restore_windows() { wui_skin::restore_windows(); }

}  // namespace wui_skin
