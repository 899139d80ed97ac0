// A dialog's controls in less room than its table asks for. A window manager may give a dialog less than
// it asks (a screen shorter than the dialog at a large text size, or the user making a resizable one
// smaller): the control that shows a part of what it holds (a list, a box of text) gives way, and what lies
// beyond it keeps its distance from the window's edge, so that buttons, labels and the status bar stay
// whole inside the window.
#pragma once

#include "platform/gui/canvas.h"
#include "platform/gui/dialog.h"

#include <vector>

namespace platform::gui {

struct fit_control {
  rect place;  // as the table gives it, in pixels
  control_kind kind = control_kind::static_text;
  unsigned style = ctl_none;
};

// The places of the controls in a client area of `width` by `height` pixels where the table asked for
// `asked_width` by `asked_height`, with the dialog's text `text_scale` times as large as at the usual size.
// Across and down alike: the controls that show a part of what they hold and scroll (list views and boxes,
// rich text, multi-line edits) whose far edge lies farthest give up to the loss, each keeping a least room
// that grows with the text (or what it has when that is less), together with the controls that hold one
// of them (a tab or group box around it, a status bar along it); the controls that start at or beyond that
// edge move by as much. Room to spare changes nothing, nor does a table without a giving control.
std::vector<rect> fit_places(const std::vector<fit_control>& controls, int asked_width, int asked_height, int width,
                             int height, double text_scale);

}  // namespace platform::gui
