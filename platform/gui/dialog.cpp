// The dialog: its life (opened modal or modeless, with a window or without a display), its messages with
// the default treatment of OK, Cancel, Escape and Enter, and its window's title, place and showing.
#include "platform/gui/dialog_impl.h"

#include "platform/gui/gui_text.h"
#include "platform/gui/window_impl.h"
#include "platform/message_loop.h"

namespace platform::gui {

const notify_info* notify_of(const platform::message& msg) {
  return msg.id == wm::notify ? std::any_cast<notify_info>(&msg.value) : nullptr;
}

// ---- the dialog's inside ----

bool dialog::impl::control_visible(const dialog_control& c) const {
  if (!c.own_visible) return false;
  if (c.spec.tab_id < 0) return true;
  const dialog_control* tab = find(c.spec.tab_id);
  return tab && tab->sel == c.spec.page && control_visible(*tab);
}

void dialog::impl::sync(dialog_control& c) {
  if (c.widget) push_to_widget(*this, c);
}

void dialog::impl::sync_visibility() {
  for (auto& c : controls)
    if (c->widget) widget_visibility(*this, *c, control_visible(*c));
}

bool dialog::impl::confirms(const platform::message& m) const {
  if (m.id == wm::keydown) return m.wparam == 0x0D;
  if (m.id != wm::command || command_code(m.wparam) != BN_CLICKED || command_id(m.wparam) == IDCANCEL) return false;
  const dialog_control* c = find(command_id(m.wparam));
  return c && c->spec.kind == control_kind::push_button;
}

bool dialog::impl::dispatch(const platform::message& m, int64_t& result) {
  std::shared_ptr<bool> token = alive;
  // A button, or Enter for the default one, acts on what the number boxes show, though the box typed in
  // still has the focus (Enter) or never lost it (a button that takes no focus).
  if (confirms(m)) {
    widget_take_typed_numbers(*this);
    if (!*token) return true;
  }
  // The handler hears of the new size with the controls already laid out for it.
  if (m.id == wm::size && host) fit_to_room(*this);
  // A copy: the handler may delete the dialog, and with it the handler, while it runs.
  handler h = on_message;
  if (h && h(m, result)) return true;
  if (!*token) return true;  // the handler ended the dialog's life
  switch (m.id) {
    case wm::command:
      if (command_code(m.wparam) == BN_CLICKED && (command_id(m.wparam) == IDOK || command_id(m.wparam) == IDCANCEL)) {
        self->end(command_id(m.wparam));
        return true;
      }
      return false;
    case wm::close:
      command(IDCANCEL, BN_CLICKED);
      return true;
    case wm::keydown:
      if (m.wparam == 0x1B) {
        command(IDCANCEL, BN_CLICKED);
        return true;
      }
      if (m.wparam == 0x0D) {
        // Enter stays with a multi-line edit that takes it and with a focused button.
        if (dialog_control* f = find(self->focused())) {
          if (f->spec.kind == control_kind::push_button) return false;
          if (f->spec.kind == control_kind::edit && (f->spec.style & ctl_want_return)) return false;
        }
        for (auto& c : controls)
          if (c->spec.kind == control_kind::push_button && (c->spec.style & ctl_default) && c->enabled &&
              control_visible(*c)) {
            command(c->spec.id, BN_CLICKED);
            return true;
          }
      }
      return false;
    default: return false;
  }
}

void dialog::impl::command(int id, uint16_t code) { self->deliver(wm::command, command_wparam(id, code)); }

void dialog::impl::notify(int id, int code, notify_info info) {
  info.id = id;
  info.code = code;
  self->deliver(wm::notify, static_cast<uint64_t>(id), code, info);
}

// ---- the dialog ----

dialog::dialog(dialog_spec spec) : impl_(std::make_unique<impl>()) {
  impl_->self = this;
  impl_->spec = std::move(spec);
  impl_->title = impl_->spec.title;
  impl_->units = impl_->spec.units;
  impl_->build_controls();
}

dialog::~dialog() {
  *impl_->alive = false;
  impl_->on_message = nullptr;
  if (impl_->exists) {
    drop_widgets(*impl_);
    impl_->host.reset();
    impl_->endpoint.reset();
  }
}

void dialog::set_handler(handler h) { impl_->on_message = std::move(h); }
const dialog_spec& dialog::spec() const { return impl_->spec; }

namespace {

// Makes the dialog's window (or, without one, its endpoint) and delivers wm::initdialog.
void open_dialog(dialog::impl& d, platform::window_handle owner, bool headless) {
  d.headless = headless;
  // The places follow the text size of the desktop the dialog shows on, taken each time it is made.
  d.units = headless || d.spec.pixels ? d.spec.units : rendered_units(d.spec.units);
  d.build_controls();
  d.exists = true;
  d.ended.reset();
  if (headless) {
    dialog::impl* self = &d;
    try {
      d.endpoint = std::make_unique<platform::endpoint>(to_utf8(d.title), [self](const platform::message& m) {
        int64_t r = 0;
        self->dispatch(m, r);
        return r;
      });
    } catch (const std::exception&) {
      // Without the runtime folder the dialog still works; it only has no handle.
    }
  } else {
    const dialog_spec& s = d.spec;
    const rect client = d.client_pixels();
    window* parent = window::from_handle(owner);
    window_style style;
    style.kind = window_kind::top_level;
    style.title = d.title;
    style.place = s.center ? centred_place(parent ? parent->window_rect() : screen_work_area(), client.width(),
                                           client.height())
                           : client;
    style.decorated = s.decorated;
    style.taskbar = s.taskbar;
    style.topmost = s.topmost;
    style.resizable = s.resizable;
    style.minimize_box = s.minimize_box;
    style.maximize_box = s.maximize_box && s.resizable;
    style.parent = parent;
    d.host = window::create(style);
    dialog::impl* self = &d;
    d.host->set_handler([self](const platform::message& m, int64_t& r) { return self->dispatch(m, r); });
    make_widgets(d);
  }
  d.self->deliver(wm::initdialog);
}

// A dialog keeps the program's size whatever its controls would like. A window GTK calls not resizable
// takes its content's size, so a fixed dialog is held by size hints instead, where a window manager would
// let the user resize it; a borderless one cannot be resized by the user anyway.
void hold_size(dialog::impl& d) {
  GtkWindow* top = GTK_WINDOW(d.host->internals()->top);
  gtk_window_set_resizable(top, TRUE);
  if (d.spec.resizable || !d.spec.decorated) return;
  rect r = d.host->client_rect();
  GdkGeometry g{};
  g.min_width = g.max_width = r.width();
  g.min_height = g.max_height = r.height();
  gtk_window_set_geometry_hints(top, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void close_dialog(dialog::impl& d) {
  drop_widgets(d);
  d.host.reset();
  d.endpoint.reset();
  d.exists = false;
  d.visible = false;
}

}  // namespace

int dialog::run(platform::window_handle owner) {
  if (impl_->exists) return IDCANCEL;
  std::shared_ptr<recorded_dialogs> service = recorded_dialogs_in_use();
  bool headless = service || !has_display();
  if (headless && !service) service = std::make_shared<recorded_dialogs>();  // answers IDCANCEL
  std::shared_ptr<bool> token = impl_->alive;
  impl_->modal = true;
  open_dialog(*impl_, owner, headless);
  if (headless) {
    service->record(impl_->title);
    impl_->visible = true;
    while (*token && !impl_->ended) {
      if (!service->next(*this)) {
        if (!impl_->ended) impl_->command(IDCANCEL, BN_CLICKED);
        if (*token && !impl_->ended) impl_->ended = IDCANCEL;
      }
    }
  } else {
    GtkWidget* top = impl_->host->internals()->top;
    gtk_window_set_modal(GTK_WINDOW(top), TRUE);
    hold_size(*impl_);
    impl_->visible = true;
    // A focus the handler gave while the dialog started stays.
    if (!gtk_window_get_focus(GTK_WINDOW(top))) widget_focus_first(*impl_);
    if (!impl_->ended) impl_->host->present();  // a dialog may end itself while it starts
    // The run looks at its state after each dispatch: the handler may end the dialog, or even delete it.
    GMainContext* context = g_main_context_get_thread_default();
    // A quit asked for while the dialog runs (the program's exit, an end signal) cancels it, as the close
    // box would, so the program can end; one already waiting when it started does not, until another comes.
    const std::uint64_t quits_before = platform::quit_requests();
    while (*token && !impl_->ended) {
      if (platform::quit_requested() && platform::quit_requests() != quits_before) {
        end(IDCANCEL);
        break;
      }
      g_main_context_iteration(context, TRUE);
    }
  }
  if (!*token) return IDCANCEL;
  int id = *impl_->ended;
  close_dialog(*impl_);
  impl_->modal = false;
  if (impl_->ended_callback) impl_->ended_callback(id);
  return id;
}

bool dialog::create(platform::window_handle owner) {
  if (impl_->exists) return false;
  std::shared_ptr<recorded_dialogs> service = recorded_dialogs_in_use();
  impl_->modal = false;
  open_dialog(*impl_, owner, service || !has_display());
  if (impl_->host) hold_size(*impl_);
  return true;
}

void dialog::end(int id) {
  if (!impl_->exists) return;
  impl_->ended = id;
  if (impl_->modal) {
    if (impl_->host) impl_->host->hide();
    return;
  }
  hide();
  if (impl_->ended_callback) impl_->ended_callback(id);
}

void dialog::destroy() {
  if (!impl_->exists || impl_->modal) return;
  std::shared_ptr<bool> token = impl_->alive;
  deliver(wm::destroy);
  if (*token) close_dialog(*impl_);
}

bool dialog::exists() const { return impl_->exists; }
std::optional<int> dialog::end_id() const { return impl_->ended; }
void dialog::on_end(std::function<void(int)> f) { impl_->ended_callback = std::move(f); }

void dialog::show() {
  if (!impl_->exists) return;
  const bool was_visible = impl_->visible;
  impl_->visible = true;
  if (!impl_->modal) impl_->ended.reset();
  if (!impl_->host) return;
  // Each showing starts in the first field, as a form does, not on the button that closed it last time;
  // a focus inside a window placed over the dialog (a game view) is left where it was.
  if (!was_visible && !widget_focus_outside_controls(*impl_)) widget_focus_first(*impl_);
  impl_->host->present();
}

void dialog::hide() {
  impl_->visible = false;
  if (impl_->host) impl_->host->hide();
}

bool dialog::visible() const { return impl_->exists && impl_->visible; }
window* dialog::host() const { return impl_->host.get(); }

platform::window_handle dialog::handle() const {
  if (impl_->host) return impl_->host->handle();
  return impl_->endpoint ? impl_->endpoint->handle() : 0;
}

void dialog::set_title(const std::wstring& title) {
  impl_->title = title;
  if (impl_->host) impl_->host->set_title(title);
  if (impl_->endpoint) impl_->endpoint->set_title(to_utf8(title));
}

std::wstring dialog::title() const { return impl_->title; }
int dialog::focused() const { return impl_->host ? widget_focused(*impl_) : IDC_STATIC; }

int64_t dialog::deliver(uint32_t msg, uint64_t wparam, int64_t lparam, std::any value) {
  platform::message m;
  m.window = handle();
  m.id = msg;
  m.wparam = wparam;
  m.lparam = lparam;
  m.value = std::move(value);
  int64_t result = 0;
  impl_->dispatch(m, result);
  return result;
}

}  // namespace platform::gui
