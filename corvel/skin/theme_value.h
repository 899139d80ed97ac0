// Readers that turn theme values (JsonCpp) into component fields, and the colour texts of a theme.
//
// The readers never throw: a member read from something that is not an object, a value of a kind the
// field cannot take, or a number beyond the int range gives the field's default, and the first such
// member of each name is logged (once per process).
#pragma once

#include <jsoncpp/json/json.h>

#include <cstdint>
#include <string>

namespace wui_skin {

// The member `key` of `object`; a null value when `object` is not an object or has no such member.
const Json::Value& theme_member(const Json::Value& object, const char* key);

// null 0; a number its integer value (a real truncated toward zero, true 1, false 0); a text the value of
// its leading decimal digits as atoi reads them; an array or object 0. A number outside the int range
// reads as 0.
void theme_int(const Json::Value& value, int& out);
// null ""; a number the decimal text of its integer value; a text itself; an array or object "".
void theme_string(const Json::Value& value, std::string& out);
// theme_string, then from UTF-8.
void theme_wstring(const Json::Value& value, std::wstring& out);

// The same readers on a member of an object; an absent member or a wrong kind of value is logged once per
// member name.
int member_int(const Json::Value& object, const char* key);
std::string member_string(const Json::Value& object, const char* key);
std::wstring member_wstring(const Json::Value& object, const char* key);

// Logs a fault of the theme once per process for each key and fault (an absent member only as a debug
// record: every member is optional).
void log_theme_fault(const std::string& key, const char* what, bool debug_only = false);

// Colours are texts "r,g,b" read with "%d,%d,%d": a missing number reads as 0, each part is clamped
// to 0-255.
int color_red(const std::string& color);
int color_green(const std::string& color);
int color_blue(const std::string& color);
// 0xFFRRGGBB: opaque, for drawing texts.
uint32_t color_argb(const std::string& color);
// 0xRRGGBB: for fills.
uint32_t color_rgb(const std::string& color);

}  // namespace wui_skin
