// The record of the log settings file ("log_conf.dat").
#pragma once

#include <map>
#include <string>

struct log_setting {
    log_setting();  // the defaults: auto, data, main, rt at "error", fps at "info"

    // The file's text as it is written when the file does not exist yet.
    std::string to_text() const;

    int auto_flush = 0;                          // 1: flush after every record
    std::map<std::string, std::string> setting;  // aspect name -> level name
};

// Reads the settings file, or writes the defaults there when it does not exist.
// Throws wdra::conf_err (or boost::bad_lexical_cast) for a file that does not read.
log_setting read_log_setting(const std::wstring& conf_path);

// Registers "TimeStamp" and "Line #" with the logging core; a later call keeps
// the first registration.
void register_log_attributes();
