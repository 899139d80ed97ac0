// One row of a dialog's control table, for the dialogs of the main program.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/dialog.h"

namespace wdra {

inline void add_control(platform::gui::dialog_spec& s, int id, platform::gui::control_kind kind, const wchar_t* text,
                        platform::gui::control_place place, unsigned style = platform::gui::ctl_none,
                        std::vector<std::wstring> items = {}) {
    platform::gui::control_spec c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.place = place;
    c.style = style;
    c.items = std::move(items);
    s.controls.push_back(c);
}

}  // namespace wdra
