#include "clock/config_svc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "text/store_file.h"
#include "text/text_utls.h"

namespace wclk {

namespace {

namespace pt = boost::property_tree;

// A whole decimal number (with an optional sign), else nothing.
std::optional<long> whole_number(const std::string& text) {
    const std::string t = boost::algorithm::trim_copy(text);
    if (t.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -2147483648L || v > 2147483647L)
        return std::nullopt;
    return v;
}

// The keys in the order a new file receives them.
template <class F>
void each_key(TConfigSvc& c, F&& f) {
    f("Remind", c.Remind);
    f("RemindBubble", c.RemindBubble);
    f("RemindWnd", c.RemindWnd);
    f("RemindRing", c.RemindRing);
    f("RingFile", c.RingFile);
    f("AdvanceTime", c.AdvanceTime);
    f("AutoDeleteOutOfTime", c.AutoDeleteOutOfTime);
    f("HotKeyStr", c.HotKeyStr);
    f("OutTime", c.OutTime);
    f("RunBySystem", c.RunBySystem);
    f("EnableSSForm", c.EnableSSForm);
    f("RingAtTime", c.RingAtTime);
    f("LimitRing", c.LimitRing);
    f("LimitRingSec", c.LimitRingSec);
    f("LoopPlay", c.LoopPlay);
    f("SSAlpha", c.SSAlpha);
    f("SSLEDTime", c.SSLEDTime);
    f("SS_BGCOLOR_From", c.SS_BGCOLOR_From);
    f("SS_BGCOLOR_To", c.SS_BGCOLOR_To);
    f("SS_LED_BGColor", c.SS_LED_BGColor);
    f("SS_LED_DarkColor", c.SS_LED_DarkColor);
    f("SS_LED_FontColor", c.SS_LED_FontColor);
    f("SS_FontColor", c.SS_FontColor);
    f("NOutTimeColor", c.NOutTimeColor);
    f("OutTimeColor", c.OutTimeColor);
    f("SS_TOPMOST", c.SS_TOPMOST);
}

std::string trimmed(const std::string& text) { return boost::algorithm::trim_copy_if(text, boost::is_any_of(" \t\r\n\v\f")); }

// The keys of the section "Option" as far as the text can be read. A repeated
// key takes its last value and a repeated section adds to the first, so one
// stray line costs only itself, never the user's other settings; lines that
// are neither a section, a key, a comment nor blank are passed over.
std::map<std::string, std::string> option_keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    bool in_option = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const std::string::size_type end = line.find(']');
            // An unclosed section name: what follows belongs to no section we know.
            in_option = end != std::string::npos && trimmed(line.substr(1, end - 1)) == "Option";
            continue;
        }
        const std::string::size_type eq = line.find('=');
        if (!in_option || eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        if (!key.empty())
            keys[key] = trimmed(line.substr(eq + 1));
    }
    return keys;
}

struct reader {
    const std::map<std::string, std::string>& keys;
    std::optional<std::string> get(const char* key) const {
        const auto it = keys.find(key);
        return it == keys.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void operator()(const char* key, bool& field) const {
        if (auto t = get(key))
            if (auto n = whole_number(*t))
                field = *n != 0;
    }
    void operator()(const char* key, int& field) const {
        if (auto t = get(key))
            if (auto n = whole_number(*t))
                field = static_cast<int>(*n);
    }
    void operator()(const char* key, std::string& field) const {
        if (auto t = get(key))
            field = *t;
    }
};

struct writer {
    pt::ptree* section;
    void operator()(const char* key, const bool& field) const { put(key, field ? "1" : "0"); }
    void operator()(const char* key, const int& field) const { put(key, std::to_string(field)); }
    void operator()(const char* key, const std::string& field) const { put(key, field); }
    void put(const char* key, const std::string& value) const {
        section->push_back(pt::ptree::value_type(key, pt::ptree(value)));
    }
};

}  // namespace

TConfigSvc::TConfigSvc(std::string path, std::string default_sound)
    : RingFile(default_sound),
      // The clock keeps no log file of its own: its log lines go to its error output.
      on_note([](const std::string& note) { std::fprintf(stderr, "wen_clock: %s\n", note.c_str()); }),
      _path(std::move(path)),
      _default_sound(std::move(default_sound)),
      _file(_path) {}

void TConfigSvc::SetDefaults() {
    TConfigSvc fresh(_path, _default_sound);
    fresh.on_note = std::move(on_note);
    fresh._file = _file;  // the file in place is as it was
    *this = std::move(fresh);
}

bool TConfigSvc::Load(std::string* error) {
    SetDefaults();
    const file_text file = _file.read();
    if (file.what == file_text::unreadable && on_note)
        on_note(file.why + "; the settings take their defaults");
    if (file.what == file_text::failed && on_note)
        on_note(file.why + "; the settings take their defaults and the file is not written over");
    const std::map<std::string, std::string> keys = option_keys(file.text);
    each_key(*this, reader{keys});
    // Nothing of the file could be read: the defaults about to be written would
    // take the place of whatever it still holds.
    if (file.what == file_text::ok && keys.empty() && !trimmed(file.text).empty())
        _file.damaged();
    return Save(error);
}

bool TConfigSvc::Save(std::string* error) const {
    pt::ptree section;
    each_key(const_cast<TConfigSvc&>(*this), writer{&section});
    pt::ptree tree;
    tree.push_back(pt::ptree::value_type("Option", section));
    std::ostringstream out;
    pt::write_ini(out, tree);
    // The settings are one whole record: the newest wins over any settings
    // file in place; one that holds no setting is set aside, never written over.
    const wdra::store_file::saved s = _file.save(out.str(), false, [](const std::string& old) {
        return !option_keys(old).empty() || trimmed(old).empty();
    });
    for (const std::string& line : s.log)
        if (line != s.error && on_note)
            on_note(line);
    if (!s.ok && error)
        *error = s.error;
    return s.ok;
}

std::string TConfigSvc::RingFileOrDefault(const std::string& text, const std::string& default_sound) {
    const std::string t = boost::algorithm::trim_copy(text);
    boost::system::error_code ec;
    if (!t.empty() && boost::filesystem::is_regular_file(t, ec))
        return t;
    return default_sound;
}

void TConfigSvc::ClampToDialogRanges() {
    AdvanceTime = std::clamp(AdvanceTime, 0, 9999);
    LimitRingSec = std::clamp(LimitRingSec, 10, 9999);
    OutTime = std::clamp(OutTime, 0, 100);
    SSAlpha = std::clamp(SSAlpha, 0, 255);
}

// ---- colours ---------------------------------------------------------------

namespace {

struct named_color {
    const char* name;
    std::uint32_t rgb;
};

// The fixed colours first (ColorToText prefers them), then the desktop's
// colours with the values of a classic light theme.
const named_color color_names[] = {
    {"clBlack", 0x000000},      {"clMaroon", 0x800000},      {"clGreen", 0x008000},
    {"clOlive", 0x808000},      {"clNavy", 0x000080},        {"clPurple", 0x800080},
    {"clTeal", 0x008080},       {"clGray", 0x808080},        {"clSilver", 0xC0C0C0},
    {"clRed", 0xFF0000},        {"clLime", 0x00FF00},        {"clYellow", 0xFFFF00},
    {"clBlue", 0x0000FF},       {"clFuchsia", 0xFF00FF},     {"clAqua", 0x00FFFF},
    {"clWhite", 0xFFFFFF},      {"clMoneyGreen", 0xC0DCC0},  {"clSkyBlue", 0xA6CAF0},
    {"clCream", 0xFFFBF0},      {"clMedGray", 0xA0A0A4},     {"clHotLight", 0x0066CC},
    {"clActiveCaption", 0x99B4D1}, {"clInactiveCaption", 0xBFCDDB}, {"cl3DLight", 0xE3E3E3},
    {"cl3DDkShadow", 0x696969}, {"clBtnFace", 0xF0F0F0},     {"clBtnShadow", 0xA0A0A0},
    {"clBtnHighlight", 0xFFFFFF}, {"clBtnText", 0x000000},   {"clWindow", 0xFFFFFF},
    {"clWindowText", 0x000000}, {"clHighlight", 0x3399FF},   {"clHighlightText", 0xFFFFFF},
    {"clInfoBk", 0xFFFFE1},     {"clInfoText", 0x000000},    {"clGrayText", 0x6D6D6D},
    {"clMenu", 0xF0F0F0},       {"clMenuText", 0x000000},    {"clBackground", 0x000000},
};

}  // namespace

std::optional<std::uint32_t> ColorFromText(const std::string& text) {
    for (const named_color& c : color_names)
        if (text == c.name)
            return c.rgb;
    if (text.size() != 9 || text[0] != '$')
        return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    const std::uint32_t bgr = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 1, nullptr, 16));
    if (bgr > 0xFFFFFF)
        return std::nullopt;  // the top byte names a system colour, which we do not have
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}

std::string ColorToText(std::uint32_t rgb) {
    rgb &= 0xFFFFFF;
    for (const named_color& c : color_names) {
        if (c.rgb == rgb)
            return c.name;
        if (std::strcmp(c.name, "clWhite") == 0)
            break;  // desktop colours are only read, never written by value
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "$00%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
    return buf;
}

}  // namespace wclk
