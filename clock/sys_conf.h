// Where the clock keeps its files. Beside the main program (the installed
// case) the clock uses the product's own folders, as the base services lay
// them out (WENDRA_SPACE included): its settings in the user configuration
// folder, "Clock.db" in the user data folder, the default sound among the
// product's resources. Started from a folder without the main program it
// keeps all three in its own folder.
#pragma once

#include <map>
#include <string>

namespace wclk {

struct TClockPaths {
    std::string ConfigFile;    // "ClockCfg.ini"
    std::string DataFile;      // "Clock.db"
    std::string DefaultSound;  // "sounds/default.wav"
    std::string Icon;          // "icons/wen_clock.png", the tray icon
    bool BesideMain = false;
};

class TSysConf {
public:
    // The program file and the environment variables the paths depend on
    // (WENDRA_SPACE, XDG_DATA_HOME, HOME).
    struct origin {
        std::string program_file;
        std::map<std::string, std::string> variables;
        static origin of_process();
    };

    // The folder of the program file, ending in "/".
    static std::string AppDir(const origin& o);
    // True when the main program lies in that folder.
    static bool BesideMain(const origin& o);
    // The three paths; throws std::runtime_error when the product's folders
    // cannot be made.
    static TClockPaths Paths(const origin& o);
    // Removes the temporary files a clock killed while saving left beside
    // its two files (never those of a save still at work). Once at start.
    static void RemoveLeftovers(const TClockPaths& p);
};

}  // namespace wclk
