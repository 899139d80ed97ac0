// A dialog's table of controls written line by line, in pixels at the usual text size (dialog units of
// one pixel each, which grow with a larger text setting).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/gui/dialog.h"

namespace wclk {

struct TDialogTable {
    platform::gui::dialog_spec spec;

    TDialogTable(const std::wstring& title, int cx, int cy) {
        spec.title = title;
        spec.units = {4, 8};
        spec.cx = cx;
        spec.cy = cy;
    }
    // A control; `tab` and `page` put it on a page of a tab control.
    TDialogTable& add(int id, platform::gui::control_kind kind, const std::wstring& text, int x, int y, int cx, int cy,
                      unsigned style = 0, int tab = -1, int page = -1) {
        platform::gui::control_spec c;
        c.id = id;
        c.kind = kind;
        c.text = text;
        c.place = {x, y, cx, cy};
        c.style = style;
        c.tab_id = tab;
        c.page = page;
        spec.controls.push_back(c);
        return *this;
    }
    TDialogTable& label(const std::wstring& text, int x, int y, int cx, int tab = -1, int page = -1) {
        return add(platform::gui::IDC_STATIC, platform::gui::control_kind::static_text, text, x, y, cx, 22, 0, tab,
                   page);
    }
};

// The clock's dialog tables by name: the main window, the add, options, export and import and help
// dialogs and the reminder popup (for the check that their controls fit).
platform::gui::dialog_spec MainSpec();
platform::gui::dialog_spec RemindSpec();
std::vector<std::pair<std::string, platform::gui::dialog_spec>> DialogTables();

}  // namespace wclk
