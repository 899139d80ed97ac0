/*
 * Manages the XDG autostart entry of a program: builds its path from the config folder, writes its
 * text, reads it back and removes it. enable_autostart rejects names that could leave the folder
 * and any value holding a control character before it touches the disk. It then creates the
 * missing folders, writes a temporary file next to the entry and renames it over the entry.
 * autostart_enabled reads the entry back line by line.
 */
#include "platform/gui/autostart.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform::gui {
namespace {

// Rejects names that could leave the autostart folder ("", ".", "..", anything with '/') or hold
// control characters.
bool plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Rejects control characters, newline included, so a value cannot add lines of its own to the
// entry.
bool one_line(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// One argument of Exec: quoted, with the characters the quoting reserves escaped, and then the escapes of
// a desktop entry string value (backslash doubled again) and of field codes ("%" doubled).
std::string exec_argument(const std::string& arg) {
  // Two layers of escaping. Example: a"b\c first becomes "a\"b\\c", then every backslash is
  // doubled again: "a\\"b\\\\c".
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

std::string config_home() {
  const char* xdg = ::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored; with HOME unset too, the result is "/.config".
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = ::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

bool make_folders(const std::string& path) {
  // Creates each prefix that ends before a '/', then the whole path; for "/a/b" that is "/a", then
  // "/a/b". Starting at 1 skips the empty prefix in front of the leading '/'.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // EEXIST is also reported for an existing non-folder, so the final stat confirms that the path
  // is a directory.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string autostart_entry_path(const std::string& name) {
  return config_home() + "/autostart/" + name + ".desktop";
}

std::string autostart_entry_text(const std::string& name, const std::string& program,
                                 const std::vector<std::string>& args, const std::string& icon) {
  std::string exec = exec_argument(program);
  for (const std::string& a : args) exec += " " + exec_argument(a);
  auto escaped = [](const std::string& text) {
    std::string out;
    // Name and Icon only need the string escape; Exec is already escaped by exec_argument.
    for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + escaped(name) + "\n"
         "Exec=" + exec + "\n" +
         (icon.empty() ? std::string() : "Icon=" + escaped(icon) + "\n") +
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool enable_autostart(const std::string& name, const std::string& program, const std::vector<std::string>& args,
                      const std::string& icon) {
  if (!plain_name(name) || program.empty() || program[0] != '/' || !one_line(program) || !one_line(icon)) return false;
  for (const std::string& a : args)
    if (!one_line(a)) return false;
  std::string path = autostart_entry_path(name);
  if (!make_folders(path.substr(0, path.rfind('/')))) return false;
  // The temporary file sits in the same folder as the entry, so rename replaces the entry in one
  // step.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return false;
  std::string text = autostart_entry_text(name, program, args, icon);
  // mkstemp creates the file as 0600, so the mode is widened to 0644; fsync runs before the rename
  // so the entry never appears without its contents.
  bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
            ::fsync(fd) == 0;
  // close always runs, and its failure also counts as a failed write.
  ok = ::close(fd) == 0 && ok;
  // On any failure the temporary file is removed and the existing entry stays as it was.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool disable_autostart(const std::string& name) {
  if (!plain_name(name)) return false;
  std::string path = autostart_entry_path(name);
  // An entry that is already missing counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool autostart_enabled(const std::string& name) {
  if (!plain_name(name)) return false;
  std::ifstream in(autostart_entry_path(name));
  if (!in) return false;
  std::string line;
  // Each line is compared whole with the two switch-off forms.
  while (std::getline(in, line))
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  return true;
}

}  // namespace platform::gui
