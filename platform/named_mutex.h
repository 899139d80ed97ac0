#pragma once
// A named mutex that tells whether another holder already exists, as the
// programs use it to stay single: an exclusive flock on a lock file in the
// runtime folder. The kernel releases it when its holder ends, however it ends.

#include <string>

namespace platform {

class named_mutex {
public:
    // Takes the name when nobody holds it. Throws std::runtime_error when the
    // lock file cannot be opened.
    explicit named_mutex(const std::string& name);
    ~named_mutex();
    named_mutex(const named_mutex&) = delete;
    named_mutex& operator=(const named_mutex&) = delete;

    // True when another holder (in any process, this one included) had the name first.
    bool already_exists() const { return _already_exists; }

private:
    int _fd = -1;
    bool _already_exists = false;
};

// The name made safe as one file-name component: letters, digits, "_", "-"
// and "." stay, every other byte becomes "%" and two hexadecimal digits.
std::string file_name_of(const std::string& name);

}  // namespace platform
