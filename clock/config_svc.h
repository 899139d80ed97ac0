// The clock's user settings: the section "Option" of "ClockCfg.ini", one
// field per key, with their defaults. Loading always writes the file back,
// so after a load it exists and holds every key.
//
// Applying the settings to windows, the hot key and autostart is the main
// window's work (clock_app); this object only keeps and stores them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "text/store_file.h"

namespace wclk {

class TConfigSvc {
public:
    // The file is not touched until Load. The default sound is RingFile's default.
    TConfigSvc(std::string path, std::string default_sound);

    // Every key of the section "Option" that the file's text gives (a repeated
    // key: its last value; lines that are no INI are passed over), a default
    // for the rest; then Save. One that is not a regular file or is larger than
    // max_store_bytes is not read at all (told to on_note); one whose read
    // failed for a passing reason (out of descriptors, an I/O error) is not
    // written over in this run. False (error tells why) when the file could
    // not be written.
    bool Load(std::string* error = nullptr);
    // Writes all 26 keys, replacing the file as a whole (wdra::store_file). A
    // file of which nothing could be read, or one put in its place since it
    // was read or written (an editor, another clock), is first set aside as
    // "<file>.bad" (told to on_note); while it cannot be, nothing is written
    // over it and Save fails.
    bool Save(std::string* error = nullptr) const;
    // Every field to its default (the file is not touched).
    void SetDefaults();

    const std::string& Path() const { return _path; }

    // The trimmed text when a file of that name exists, else the default sound.
    static std::string RingFileOrDefault(const std::string& text, const std::string& default_sound);

    // The option dialog's ranges: a stored value outside them is brought in
    // when the dialog takes its values (LimitRingSec 5 becomes 10).
    void ClampToDialogRanges();

    // The settings, in the order of the fields.
    bool Remind = true;
    bool RemindBubble = true;
    bool RemindWnd = false;
    bool RemindRing = true;
    std::string RingFile;  // default: the default sound
    int AdvanceTime = 60;
    int OutTime = 15;
    bool AutoDeleteOutOfTime = true;
    bool RingAtTime = false;
    std::string HotKeyStr = "Alt+Q";
    bool RunBySystem = false;
    std::string NOutTimeColor = "clYellow";
    std::string OutTimeColor = "cl3DLight";
    bool LimitRing = false;
    int LimitRingSec = 5;
    bool LoopPlay = false;
    bool EnableSSForm = true;
    int SSAlpha = 240;
    bool SSLEDTime = true;
    std::string SS_BGCOLOR_From = "clHotLight";
    std::string SS_BGCOLOR_To = "clActiveCaption";
    std::string SS_LED_BGColor = "clBlack";
    std::string SS_LED_DarkColor = "$00003300";
    std::string SS_LED_FontColor = "clLime";
    std::string SS_FontColor = "clAqua";
    bool SS_TOPMOST = true;

    const std::string& DefaultSound() const { return _default_sound; }

    // Where the settings' log lines go; by default the clock's error output.
    std::function<void(const std::string&)> on_note;

private:
    std::string _path;
    std::string _default_sound;
    mutable wdra::store_file _file;
};

// The floating window's see-through colour (red 0x54, green 0x76, blue 0x98):
// its background in this colour makes it fully transparent.
constexpr std::uint32_t kTransparentColor = 0x547698;

// Colour texts: a colour name ("clLime", "clHotLight") or "$" and eight
// hexadecimal digits 00BBGGRR. Answers 0xRRGGBB, or empty for any other text.
std::optional<std::uint32_t> ColorFromText(const std::string& text);
// The colour's name when it has one, else the "$00BBGGRR" form.
std::string ColorToText(std::uint32_t rgb);

}  // namespace wclk
