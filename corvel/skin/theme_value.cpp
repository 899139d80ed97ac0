/*
 * Reads theme values from JSON leniently: each member reader returns 0 or an empty string instead
 * of failing, and logs each odd member once. theme_member looks up an object member, and
 * check_kind reports absent, composite or out-of-range values. theme_int and theme_string convert
 * bools, numbers and strings through int_of. The colour functions parse "r,g,b" text into clamped
 * parts and pack them as RGB or opaque ARGB.
 */
#include "corvel/skin/theme_value.h"

#include "text/int_text.h"
#include "text/text_utls.h"
#include "unilog/log_def.h"

#include <climits>
#include <cmath>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <set>

namespace wui_skin {

// One line per member name and fault, so a theme read at every start does not fill the log.
void log_theme_fault(const std::string& key, const char* what, bool debug_only) {
  // The set lasts for the whole process and is shared across threads. Only the insert is locked,
  // so logging happens outside the mutex.
  static std::mutex mutex;
  static std::set<std::string> seen;
  // The key joins the fault text and the member name, so one name logs once per kind of fault,
  // even when used in different objects.
  std::string k = std::string(what) + ":" + key;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!seen.insert(k).second) return;
  }
  if (debug_only) {
    UNILOG(log_def::asp_main, log_def::debug) << "[dbg: wui_skin::theme] : member \"" << key << "\" " << what;
  } else {
    UNILOG(log_def::asp_main, log_def::warnning) << "[warnning : wui_skin::theme] : member \"" << key << "\" " << what;
  }
}

namespace {

bool int_of(const Json::Value& v, int& out) {
  // Bools become 1 or 0, and doubles are cut toward zero, so 2.9 reads as 2 and -2.9 as -2.
  if (v.isBool()) {
    out = v.asBool() ? 1 : 0;
    return true;
  }
  if (v.isInt()) {
    out = v.asInt();
    return true;
  }
  if (v.isDouble()) {
    double d = std::trunc(v.asDouble());
    if (d >= double(INT_MIN) && d <= double(INT_MAX)) {
      out = int(d);
      return true;
    }
  }
  return false;  // a number beyond the int range
}

}  // namespace

const Json::Value& theme_member(const Json::Value& object, const char* key) {
  // The static null lets callers hold a reference whether or not the member exists; a non-object
  // parent reads every member as null.
  static const Json::Value null_value;
  if (!object.isObject()) return null_value;
  const Json::Value* v = object.find(key, key + std::strlen(key));
  return v ? *v : null_value;
}

void theme_int(const Json::Value& value, int& out) {
  // Null, arrays, objects and numbers beyond the int range all leave 0.
  out = 0;
  if (value.isString()) {
    out = string_to_int(value.asString());  // atoi rules, without its overflow
  } else if (value.isNumeric() || value.isBool()) {
    if (!int_of(value, out)) out = 0;
  }
}

void theme_string(const Json::Value& value, std::string& out) {
  out.clear();
  if (value.isString()) {
    out = value.asString();
  } else if (value.isNumeric() || value.isBool()) {
    int n = 0;
    // Numbers go through int_of, so 2.5 becomes "2" and true becomes "1".
    if (int_of(value, n)) out = std::to_string(n);
  }
}

void theme_wstring(const Json::Value& value, std::wstring& out) {
  std::string s;
  theme_string(value, s);
  out = mb_to_wide(s, cp_utf8);
}

namespace {
// A member whose value no reader can take: an array or object, or a number beyond int.
void check_kind(const Json::Value& v, const char* key) {
  // Absent members are common, so they log only at debug level; other faults are warnings.
  if (v.isNull()) {
    log_theme_fault(key, "is absent or null; its default is used", true);
  } else if (v.isArray() || v.isObject()) {
    log_theme_fault(key, "is an array or object; its default is used");
  } else if (v.isNumeric()) {
    int n = 0;
    // Numbers within the int range pass without a log line.
    if (!int_of(v, n)) log_theme_fault(key, "is a number beyond the int range; its default is used");
  }
}
}  // namespace

int member_int(const Json::Value& object, const char* key) {
  const Json::Value& v = theme_member(object, key);
  check_kind(v, key);
  int out = 0;
  theme_int(v, out);
  return out;
}

std::string member_string(const Json::Value& object, const char* key) {
  const Json::Value& v = theme_member(object, key);
  check_kind(v, key);
  std::string out;
  theme_string(v, out);
  return out;
}

std::wstring member_wstring(const Json::Value& object, const char* key) {
  // Faults are logged once, through member_string, before the UTF-8 text is widened.
  return mb_to_wide(member_string(object, key), cp_utf8);
}

namespace {
struct rgb_parts {
  int r = 0, g = 0, b = 0;
};
int clamp_part(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// "%d,%d,%d" as scanf reads it (blanks before each number, an optional sign, the commas exact); the
// first part that does not read leaves it and the rest at 0. Huge numbers stop growing instead of
// overflowing.
rgb_parts parse_color(const std::string& color) {
  // Example: " 300, -5,12" gives 255, 0 and 12; "10;20;30" stops at the semicolon and gives 10, 0
  // and 0.
  int parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= color.size() || color[i] != ',') break;
      ++i;
    }
    while (i < color.size() && std::isspace(static_cast<unsigned char>(color[i]))) ++i;
    bool negative = false;
    if (i < color.size() && (color[i] == '+' || color[i] == '-')) negative = color[i++] == '-';
    if (i >= color.size() || !std::isdigit(static_cast<unsigned char>(color[i]))) break;
    long long v = 0;
    for (; i < color.size() && std::isdigit(static_cast<unsigned char>(color[i])); ++i)
      if (v < 1000000) v = v * 10 + (color[i] - '0');
    parts[k] = clamp_part(int(negative ? -v : v));
  }
  return rgb_parts{parts[0], parts[1], parts[2]};
}
}  // namespace

int color_red(const std::string& color) { return parse_color(color).r; }
int color_green(const std::string& color) { return parse_color(color).g; }
int color_blue(const std::string& color) { return parse_color(color).b; }

uint32_t color_rgb(const std::string& color) {
  rgb_parts p = parse_color(color);
  // Example: "1,2,3" packs to 0x010203.
  return (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | uint32_t(p.b);
}

// The alpha byte is always 0xFF, whatever the text says.
uint32_t color_argb(const std::string& color) { return 0xFF000000u | color_rgb(color); }

}  // namespace wui_skin
