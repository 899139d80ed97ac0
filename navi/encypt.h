// The account cipher: protects the game-account passwords that the game pages
// store for the user ("myqq.json").
//
// The password's UTF-16LE bytes are enciphered with RC4 under a 128-bit key,
// the MD5 digest of a pass phrase, and the cipher bytes are written as Base64
// text with CR LF after every 64 characters and none after the last line.
// Texts stored under one pass phrase read back only under the same phrase.
#pragma once

#include <memory>
#include <string>

namespace wdra {

// The pass phrase of the stored account texts.  It is a setting of the
// installation (sys_setting::account_phrase, shipped in conf/system.conf); the
// game window hands it over at start:
//   wdra::set_account_pass_phrase(wide_to_mb(setting->account_phrase, cp_utf8));
// Until a non-empty phrase is set, the configured-key forms and the encypt
// constructor throw wdra::sys_err.
std::string account_pass_phrase();
void set_account_pass_phrase(const std::string& phrase);

// The cipher with an explicit pass phrase.
class encypt_win {
public:
    // Base64 text of the enciphered password; "" for an empty password.
    std::wstring encode(const std::wstring& text, const std::string& pass_phrase) const;
    // The password back.  Never throws: text that is not Base64 gives "", text
    // made under another phrase gives garbled text.  A trailing odd byte is
    // dropped and the text ends at its first zero character.
    std::wstring decode(const std::wstring& cipher_text, const std::string& pass_phrase) const;

    // Under account_pass_phrase(); wdra::sys_err when none is set.
    std::wstring encode_with_configured_key(const std::wstring& text) const;
    std::wstring decode_with_configured_key(const std::wstring& cipher_text) const;
};

// What the game pages use: one per store or load of an account, under the
// configured pass phrase.
class encypt {
public:
    // wdra::sys_err when no pass phrase is set.
    encypt();
    ~encypt();
    encypt(const encypt&) = delete;
    encypt& operator=(const encypt&) = delete;

    std::wstring encode(const std::wstring& text);
    std::wstring decode(const std::wstring& cipher_text);

private:
    std::unique_ptr<encypt_win> _impl;
};

}  // namespace wdra
