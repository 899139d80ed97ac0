// wen_start: lies in the installation root and starts Bin/wendra.
#include "launcher/launcher.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"
#include "platform/system.h"

int main() {
    // With a display the message box is a GTK dialog; without one it goes to stderr.
    if (platform::gui::init())
        platform::gui::use_gtk_message_boxes();
    return launcher::launch(platform::program_folder());
}
