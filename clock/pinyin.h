// Pinyin of Chinese characters, for finding accounts by their names: the
// toneless reading of each character (u with diaeresis as "v"), from the
// Unihan readings of U+3400..U+9FFF. Other characters stand for themselves.
#pragma once

#include <string>

namespace wclk {

// The full transcription: each character's reading followed by a blank,
// every other character kept ("王a1" -> "wang a1").
std::string PinyinOf(const std::string& utf8);
// The first letter of each reading, every other character kept ("王小明(12)" -> "wxm(12)").
std::string PinyinInitialsOf(const std::string& utf8);
// The text without any blank.
std::string RemoveSpaces(const std::string& text);

}  // namespace wclk
