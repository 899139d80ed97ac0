#include "platform/gui/dialog_impl.h"

#include "platform/gui/desktop.h"
#include "platform/gui/gui_text.h"
#include "platform/gui/hot_key_text.h"
#include "platform/gui/window_impl.h"

#include <algorithm>
#include <ctime>

namespace platform::gui {

// ---- the table ----

const notify_info* notify_of(const platform::message& msg) {
  return msg.id == wm::notify ? std::any_cast<notify_info>(&msg.value) : nullptr;
}

namespace {
// Rounded to the nearest pixel, halves away from zero.
int scale(int value, int numerator, int denominator) {
  long long v = static_cast<long long>(value) * numerator;
  return static_cast<int>(v >= 0 ? (v + denominator / 2) / denominator : -((-v + denominator / 2) / denominator));
}

constexpr int k_row_height = 18;  // a list row without display
constexpr int k_status_height = 22;

date_time now_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return date_time{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool valid_date_time(const date_time& v) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (v.month < 1 || v.month > 12 || v.day < 1 || v.hour < 0 || v.hour > 23 || v.minute < 0 || v.minute > 59 ||
      v.second < 0 || v.second > 59 || v.year < 1601 || v.year > 9999)
    return false;
  bool leap = (v.year % 4 == 0 && v.year % 100 != 0) || v.year % 400 == 0;
  int limit = v.month == 2 && !leap ? 28 : days[v.month - 1];
  return v.day <= limit;
}

std::optional<long long> parse_number(const std::wstring& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == L' ' || text[b] == L'\t')) ++b;
  while (e > b && (text[e - 1] == L' ' || text[e - 1] == L'\t')) --e;
  if (b == e) return std::nullopt;
  bool negative = text[b] == L'-';
  if (negative || text[b] == L'+') ++b;
  if (b == e) return std::nullopt;
  long long v = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    if (v > (9223372036854775807LL - 9) / 10) return std::nullopt;
    v = v * 10 + (text[i] - L'0');
  }
  return negative ? -v : v;
}

bool is_button_like(control_kind k) {
  return k == control_kind::push_button || k == control_kind::check_box || k == control_kind::radio_button;
}

}  // namespace

int dialog_units_to_pixels_x(int du, const base_units& u) { return scale(du, u.cx, 4); }
int dialog_units_to_pixels_y(int du, const base_units& u) { return scale(du, u.cy, 8); }

rect dialog_units_to_pixels(const control_place& p, const base_units& u) {
  int x = dialog_units_to_pixels_x(p.x, u), y = dialog_units_to_pixels_y(p.y, u);
  return rect{x, y, x + dialog_units_to_pixels_x(p.cx, u), y + dialog_units_to_pixels_y(p.cy, u)};
}

// ---- recorded answers ----

void recorded_dialogs::queue_press(int id) {
  queue([id](dialog& d) {
    if (d.has(id) && is_button_like(d.kind(id)))
      d.click(id);
    else
      d.deliver(wm::command, command_wparam(id, BN_CLICKED));
  });
}

void recorded_dialogs::queue(std::function<void(dialog&)> step) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back(std::move(step));
}

std::vector<std::wstring> recorded_dialogs::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

bool recorded_dialogs::next(dialog& d) {
  std::function<void(dialog&)> step;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ >= steps_.size()) return false;
    step = steps_[next_++];
  }
  step(d);
  return true;
}

void recorded_dialogs::record(const std::wstring& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back(title);
}

namespace {
std::mutex g_service_mutex;
std::shared_ptr<recorded_dialogs> g_service;
}  // namespace

void use_recorded_dialogs(std::shared_ptr<recorded_dialogs> service) {
  std::lock_guard<std::mutex> lock(g_service_mutex);
  g_service = std::move(service);
}

std::shared_ptr<recorded_dialogs> recorded_dialogs_in_use() {
  std::lock_guard<std::mutex> lock(g_service_mutex);
  return g_service;
}

// ---- the dialog's inside ----

void dialog::impl::build_controls() {
  controls.clear();
  by_id.clear();
  int width = spec.pixels ? spec.cx : dialog_units_to_pixels_x(spec.cx, spec.units);
  int height = spec.pixels ? spec.cy : dialog_units_to_pixels_y(spec.cy, spec.units);
  date_time now = now_local();
  for (const control_spec& s : spec.controls) {
    auto c = std::make_unique<dialog_control>();
    c->owner = this;
    c->spec = s;
    const control_place& p = s.place;
    c->px = spec.pixels ? rect{p.x, p.y, p.x + p.cx, p.y + p.cy} : dialog_units_to_pixels(p, spec.units);
    if (s.kind == control_kind::status_bar && p.cx == 0 && p.cy == 0)
      c->px = rect{0, height - k_status_height, width, height};
    c->text = s.text;
    c->enabled = !(s.style & ctl_disabled);
    c->own_visible = !(s.style & ctl_hidden);
    c->read_only = (s.style & ctl_readonly) != 0;
    c->value = now;
    switch (s.kind) {
      case control_kind::combo_box:
        c->items = s.items;
        if (s.style & ctl_sort) std::sort(c->items.begin(), c->items.end());
        break;
      case control_kind::tab:
        c->items = s.items;
        c->sel = s.items.empty() ? -1 : 0;
        break;
      case control_kind::list_box: {
        std::vector<std::wstring> items = s.items;
        if (s.style & ctl_sort) std::sort(items.begin(), items.end());
        for (const std::wstring& t : items) {
          list_row r;
          r.cells.push_back(t);
          c->rows.push_back(r);
        }
        c->columns.push_back(list_column{L"", c->px.width()});
        break;
      }
      case control_kind::hyperlink:
        if (c->items.empty()) c->items.push_back(s.items.empty() ? s.text : s.items[0]);
        break;
      case control_kind::status_bar:
        c->parts = {-1};
        c->part_texts = {s.text};
        break;
      case control_kind::spin:
        c->pos = parse_number(s.text).value_or(0);
        c->high = 100;
        c->pos = std::clamp(c->pos, c->low, c->high);
        c->text = std::to_wstring(c->pos);
        break;
      default: break;
    }
    if (s.id != IDC_STATIC && !by_id.count(s.id)) by_id[s.id] = c.get();
    controls.push_back(std::move(c));
  }
}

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

bool dialog::impl::dispatch(const platform::message& m, int64_t& result) {
  std::shared_ptr<bool> token = alive;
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
  impl_->build_controls();
}

dialog::~dialog() {
  *impl_->alive = false;
  impl_->on_message = nullptr;
  if (impl_->loop && g_main_loop_is_running(impl_->loop)) g_main_loop_quit(impl_->loop);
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
    int width = s.pixels ? s.cx : dialog_units_to_pixels_x(s.cx, s.units);
    int height = s.pixels ? s.cy : dialog_units_to_pixels_y(s.cy, s.units);
    window* parent = window::from_handle(owner);
    window_style style;
    style.kind = window_kind::top_level;
    style.title = d.title;
    style.place = s.center ? centred_place(parent ? parent->window_rect() : screen_work_area(), width, height)
                           : rect{0, 0, width, height};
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
    if (!impl_->ended) impl_->host->present();  // a dialog may end itself while it starts
    // The handler may even delete the dialog while it runs: the loop is held here.
    GMainLoop* loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
    impl_->loop = loop;
    while (*token && !impl_->ended) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (*token) impl_->loop = nullptr;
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
    if (impl_->loop) g_main_loop_quit(impl_->loop);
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
  impl_->visible = true;
  if (!impl_->modal) impl_->ended.reset();
  if (impl_->host) impl_->host->present();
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

// ---- controls ----

bool dialog::has(int id) const { return impl_->find(id) != nullptr; }

control_kind dialog::kind(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->spec.kind : control_kind::static_text;
}

std::wstring dialog::text(int id) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return std::wstring();
  switch (c->spec.kind) {
    case control_kind::status_bar: return c->part_texts.empty() ? std::wstring() : c->part_texts[0];
    case control_kind::list_box:
      return c->sel >= 0 && c->sel < int(c->rows.size()) ? c->rows[size_t(c->sel)].cells[0] : std::wstring();
    case control_kind::hot_key: return to_wide(format_hot_key(c->keys));
    default: return c->text;
  }
}

void dialog::set_text(int id, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  if (c->spec.kind == control_kind::status_bar) {
    set_status_text(id, 0, text);
    return;
  }
  c->text = text;
  if (c->spec.kind == control_kind::spin) {
    std::optional<long long> n = parse_number(text);
    if (n) c->pos = int(std::clamp<long long>(*n, c->low, c->high));
  }
  impl_->sync(*c);
  if (c->spec.kind == control_kind::edit || c->spec.kind == control_kind::spin) impl_->command(id, EN_CHANGE);
}

std::optional<long long> dialog::number(int id) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return std::nullopt;
  if (c->spec.kind == control_kind::spin || c->spec.kind == control_kind::slider ||
      c->spec.kind == control_kind::progress)
    return c->pos;
  return parse_number(text(id));
}

void dialog::enable(int id, bool on) {
  if (dialog_control* c = impl_->find(id)) {
    c->enabled = on;
    if (c->widget) widget_enable(*c);
  }
}

bool dialog::enabled(int id) const {
  const dialog_control* c = impl_->find(id);
  return c && c->enabled;
}

void dialog::show(int id, bool on) {
  if (dialog_control* c = impl_->find(id)) {
    c->own_visible = on;
    impl_->sync_visibility();
  }
}

bool dialog::shown(int id) const {
  const dialog_control* c = impl_->find(id);
  return c && impl_->control_visible(*c);
}

void dialog::focus(int id) {
  if (dialog_control* c = impl_->find(id))
    if (c->widget) widget_focus(*c);
}

rect dialog::place(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->px : rect{};
}

void dialog::move(int id, const rect& pixels) {
  if (dialog_control* c = impl_->find(id)) {
    c->px = pixels;
    if (c->widget) widget_move(*impl_, *c);
  }
}

void dialog::set_read_only(int id, bool on) {
  if (dialog_control* c = impl_->find(id)) {
    c->read_only = on;
    impl_->sync(*c);
  }
}

void dialog::set_font(int id, const std::string& family, double points, int style) {
  if (dialog_control* c = impl_->find(id)) {
    c->font_family = family;
    c->font_points = points;
    c->font_style = style;
    if (c->widget) widget_font(*c);
  }
}

void dialog::set_text_color(int id, uint32_t rgb) {
  if (dialog_control* c = impl_->find(id)) {
    c->text_colour = rgb;
    if (c->widget) widget_font(*c);
  }
}

void dialog::set_paint(int id, std::function<void(canvas&, const control_paint_state&)> paint) {
  if (dialog_control* c = impl_->find(id)) {
    c->paint = std::move(paint);
    if (c->widget && c->paint) widget_painted(*c);
    invalidate(id);
  }
}

void dialog::invalidate(int id) {
  if (dialog_control* c = impl_->find(id))
    if (c->widget) gtk_widget_queue_draw(c->widget);
}

// ---- check boxes and radio buttons ----

namespace {
// The radio buttons of c's group: the run of radio buttons around it in table order, split where one
// starts a new group.
std::vector<dialog_control*> radio_group(dialog::impl& d, dialog_control* c) {
  auto& all = d.controls;
  size_t at = 0;
  while (at < all.size() && all[at].get() != c) ++at;
  size_t first = at;
  while (first > 0 && !(all[first]->spec.style & ctl_group)) --first;
  std::vector<dialog_control*> group;
  for (size_t i = first; i < all.size(); ++i) {
    if (i > first && (all[i]->spec.style & ctl_group)) break;
    if (all[i]->spec.kind == control_kind::radio_button) group.push_back(all[i].get());
  }
  return group;
}

void set_checked(dialog::impl& d, dialog_control* c, bool on) {
  if (c->spec.kind == control_kind::radio_button && on)
    for (dialog_control* other : radio_group(d, c))
      if (other != c && other->checked) {
        other->checked = false;
        d.sync(*other);
      }
  c->checked = on;
  d.sync(*c);
}
}  // namespace

bool dialog::checked(int id) const {
  const dialog_control* c = impl_->find(id);
  return c && c->checked;
}

void dialog::check(int id, bool on) {
  if (dialog_control* c = impl_->find(id)) set_checked(*impl_, c, on);
}

void dialog::check_radio(int first, int last, int id) {
  for (auto& c : impl_->controls)
    if (c->spec.id >= first && c->spec.id <= last && c->spec.id != id && c->checked) {
      c->checked = false;
      impl_->sync(*c);
    }
  if (dialog_control* c = impl_->find(id)) {
    c->checked = true;
    impl_->sync(*c);
  }
}

int dialog::checked_radio(int first, int last) const {
  for (auto& c : impl_->controls)
    if (c->spec.id >= first && c->spec.id <= last && c->checked) return c->spec.id;
  return 0;
}

// ---- combo and list boxes ----

void dialog::clear_items(int id) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  c->items.clear();
  c->sel = -1;
  if (c->spec.kind == control_kind::list_box) {
    c->rows.clear();
    if (c->widget) widget_list_rows_changed(*c, 0);
  }
  if (c->spec.kind == control_kind::combo_box && !(c->spec.style & ctl_editable)) c->text.clear();
  impl_->sync(*c);
}

int dialog::add_item(int id, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!c) return -1;
  bool sorted = (c->spec.style & ctl_sort) != 0;
  if (c->spec.kind == control_kind::list_box) {
    size_t at = c->rows.size();
    if (sorted)
      at = size_t(std::upper_bound(c->rows.begin(), c->rows.end(), text,
                                   [](const std::wstring& t, const list_row& r) { return t < r.cells[0]; }) -
                  c->rows.begin());
    list_row r;
    r.cells.push_back(text);
    c->rows.insert(c->rows.begin() + long(at), r);
    if (c->sel >= int(at)) ++c->sel;
    if (c->widget) widget_list_row_inserted(*c, int(at));
    return int(at);
  }
  size_t at = sorted ? size_t(std::upper_bound(c->items.begin(), c->items.end(), text) - c->items.begin())
                     : c->items.size();
  c->items.insert(c->items.begin() + long(at), text);
  if (c->sel >= int(at)) ++c->sel;
  impl_->sync(*c);
  return int(at);
}

void dialog::set_items(int id, const std::vector<std::wstring>& items) {
  clear_items(id);
  for (const std::wstring& t : items) add_item(id, t);
}

int dialog::item_count(int id) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return 0;
  return int(c->spec.kind == control_kind::list_box ? c->rows.size() : c->items.size());
}

std::wstring dialog::item_text(int id, int index) const {
  const dialog_control* c = impl_->find(id);
  if (!c || index < 0 || index >= item_count(id)) return std::wstring();
  return c->spec.kind == control_kind::list_box ? c->rows[size_t(index)].cells[0] : c->items[size_t(index)];
}

int dialog::selection(int id) const {
  const dialog_control* c = impl_->find(id);
  if (!c) return -1;
  if (c->spec.kind == control_kind::list_view) return list_view(*const_cast<dialog*>(this), id).selected_item();
  return c->sel;
}

void dialog::select(int id, int index) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  if (c->spec.kind == control_kind::tab) {
    select_page(id, index);
    return;
  }
  if (index < -1 || index >= item_count(id)) index = -1;
  c->sel = index;
  if (c->spec.kind == control_kind::combo_box && index >= 0) c->text = c->items[size_t(index)];
  if (c->spec.kind == control_kind::combo_box && index < 0 && !(c->spec.style & ctl_editable)) c->text.clear();
  if (c->spec.kind == control_kind::list_box)
    for (size_t i = 0; i < c->rows.size(); ++i) c->rows[i].selected = int(i) == index;
  impl_->sync(*c);
}

std::vector<int> dialog::selections(int id) const {
  std::vector<int> out;
  const dialog_control* c = impl_->find(id);
  if (!c) return out;
  if (c->spec.kind != control_kind::list_box && c->spec.kind != control_kind::list_view)
    return c->sel >= 0 ? std::vector<int>{c->sel} : out;
  for (size_t i = 0; i < c->rows.size(); ++i)
    if (c->rows[i].selected) out.push_back(int(i));
  return out;
}

// ---- ranges ----

void dialog::set_range(int id, int low, int high) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  if (high < low) std::swap(low, high);
  c->low = low;
  c->high = high;
  c->pos = std::clamp(c->pos, low, high);
  if (c->spec.kind == control_kind::spin) c->text = std::to_wstring(c->pos);
  impl_->sync(*c);
}

int dialog::position(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->pos : 0;
}

void dialog::set_position(int id, int pos) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  c->pos = std::clamp(pos, c->low, c->high);
  if (c->spec.kind == control_kind::spin) c->text = std::to_wstring(c->pos);
  impl_->sync(*c);
}

// ---- tabs ----

int dialog::page(int tab_id) const {
  const dialog_control* c = impl_->find(tab_id);
  return c ? c->sel : -1;
}

void dialog::select_page(int tab_id, int page) {
  dialog_control* c = impl_->find(tab_id);
  if (!c || c->spec.kind != control_kind::tab || page < 0 || page >= int(c->items.size())) return;
  c->sel = page;
  impl_->sync(*c);
  impl_->sync_visibility();
}

// ---- dates, colours, keys, status bars, text ----

date_time dialog::value(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->value : date_time{};
}

void dialog::set_value(int id, const date_time& v) {
  dialog_control* c = impl_->find(id);
  if (!c || !valid_date_time(v)) return;
  c->value = v;
  impl_->sync(*c);
}

uint32_t dialog::color(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->colour : 0;
}

void dialog::set_color(int id, uint32_t rgb) {
  if (dialog_control* c = impl_->find(id)) {
    c->colour = rgb & 0xFFFFFF;
    impl_->sync(*c);
  }
}

key_combo dialog::keys(int id) const {
  const dialog_control* c = impl_->find(id);
  return c ? c->keys : key_combo{};
}

void dialog::set_keys(int id, const key_combo& k) {
  if (dialog_control* c = impl_->find(id)) {
    c->keys = k;
    c->text = to_wide(format_hot_key(k));
    impl_->sync(*c);
  }
}

void dialog::set_status_parts(int id, const std::vector<int>& right_edges) {
  dialog_control* c = impl_->find(id);
  if (!c || right_edges.empty()) return;
  c->parts = right_edges;
  c->part_texts.resize(right_edges.size());
  impl_->sync(*c);
}

void dialog::set_status_text(int id, int part, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!c || part < 0 || part >= int(c->part_texts.size())) return;
  c->part_texts[size_t(part)] = text;
  impl_->sync(*c);
}

std::wstring dialog::status_text(int id, int part) const {
  const dialog_control* c = impl_->find(id);
  if (!c || part < 0 || part >= int(c->part_texts.size())) return std::wstring();
  return c->part_texts[size_t(part)];
}

void dialog::append_text(int id, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!c) return;
  c->text += text;
  if (c->widget) widget_append_text(*c, text);
}

// ---- user actions ----

namespace {
bool usable(const dialog::impl& d, const dialog_control* c) { return c && c->enabled && d.control_visible(*c); }

// A click on a list row: that row alone becomes selected (or is added with multi-select and add).
void select_row(dialog::impl& d, dialog_control& c, int item) {
  std::vector<std::pair<int, unsigned>> changed;
  for (size_t i = 0; i < c.rows.size(); ++i) {
    bool now = int(i) == item;
    if (c.rows[i].selected != now) {
      unsigned before = (c.rows[i].selected ? LVIS_SELECTED : 0) | (c.rows[i].checked ? LVIS_CHECKED : 0);
      c.rows[i].selected = now;
      changed.emplace_back(int(i), before);
    }
  }
  if (c.spec.kind == control_kind::list_box) c.sel = item;
  d.sync(c);
  if (c.spec.kind == control_kind::list_box) {
    d.command(c.spec.id, LBN_SELCHANGE);
    return;
  }
  for (auto& [row, before] : changed) {
    notify_info info;
    info.item = row;
    info.old_state = before;
    const list_row& r = c.rows[size_t(row)];
    info.new_state = (r.selected ? LVIS_SELECTED : 0) | (r.checked ? LVIS_CHECKED : 0);
    d.notify(c.spec.id, LVN_ITEMCHANGED, info);
  }
}
}  // namespace

void dialog::click(int id) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  switch (c->spec.kind) {
    case control_kind::check_box:
      set_checked(*impl_, c, !c->checked);
      break;
    case control_kind::radio_button:
      set_checked(*impl_, c, true);
      break;
    case control_kind::hyperlink:
      if (!c->items.empty()) open_uri(to_utf8(c->items[0]));
      impl_->command(id, STN_CLICKED);
      return;
    case control_kind::static_text:
      if (c->spec.style & ctl_notify) impl_->command(id, STN_CLICKED);
      return;
    case control_kind::push_button: break;
    default: return;
  }
  impl_->command(id, BN_CLICKED);
}

void dialog::type(int id, const std::wstring& text) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  if (c->spec.kind == control_kind::edit && !c->read_only) {
    set_text(id, text);  // sends EN_CHANGE
  } else if (c->spec.kind == control_kind::spin) {
    set_text(id, text);
  } else if (c->spec.kind == control_kind::combo_box && (c->spec.style & ctl_editable)) {
    c->text = text;
    c->sel = -1;
    for (size_t i = 0; i < c->items.size(); ++i)
      if (c->items[i] == text) c->sel = int(i);
    impl_->sync(*c);
    impl_->command(id, CBN_EDITCHANGE);
  }
}

void dialog::pick(int id, int index) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  switch (c->spec.kind) {
    case control_kind::combo_box:
      if (index < 0 || index >= int(c->items.size())) return;
      select(id, index);
      impl_->command(id, CBN_SELCHANGE);
      break;
    case control_kind::list_box:
    case control_kind::list_view:
      if (index < 0 || index >= int(c->rows.size())) return;
      select_row(*impl_, *c, index);
      break;
    case control_kind::tab: {
      if (index < 0 || index >= int(c->items.size())) return;
      select_page(id, index);
      notify_info info;
      info.item = index;
      impl_->notify(id, TCN_SELCHANGE, info);
      break;
    }
    default: break;
  }
}

void dialog::pick_value(int id, const date_time& v) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c) || !valid_date_time(v)) return;
  set_value(id, v);
  impl_->notify(id, DTN_DATETIMECHANGE, notify_info{});
}

void dialog::slide(int id, int pos) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  set_position(id, pos);
  if (c->spec.kind == control_kind::spin)
    impl_->command(id, EN_CHANGE);
  else if (c->spec.kind == control_kind::slider)
    deliver(wm::hscroll, (uint64_t(uint16_t(c->pos)) << 16) | SB_THUMBPOSITION, id);
}

void dialog::pick_color(int id, uint32_t rgb) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  set_color(id, rgb);
  impl_->command(id, CLRN_CHANGE);
}

void dialog::press_keys(int id, const key_combo& k) {
  dialog_control* c = impl_->find(id);
  if (!usable(*impl_, c)) return;
  set_keys(id, k);
  impl_->command(id, HKN_CHANGE);
}

void dialog::tick(int list_id, int item, bool on) {
  dialog_control* c = impl_->find(list_id);
  if (!usable(*impl_, c) || c->spec.kind != control_kind::list_view || item < 0 || item >= int(c->rows.size())) return;
  list_row& r = c->rows[size_t(item)];
  if (r.checked == on) return;
  notify_info info;
  info.item = item;
  info.old_state = (r.selected ? LVIS_SELECTED : 0) | (r.checked ? LVIS_CHECKED : 0);
  r.checked = on;
  info.new_state = (r.selected ? LVIS_SELECTED : 0) | (r.checked ? LVIS_CHECKED : 0);
  if (c->widget) widget_list_row_changed(*c, item);
  impl_->notify(list_id, LVN_ITEMCHANGED, info);
}

void dialog::click_list(int list_id, int item, int column, bool twice) {
  dialog_control* c = impl_->find(list_id);
  if (!usable(*impl_, c) || c->spec.kind != control_kind::list_view) return;
  if (item >= 0 && item < int(c->rows.size())) select_row(*impl_, *c, item);
  else item = -1;
  notify_info info;
  info.item = item;
  info.column = column;
  if (item >= 0) {
    rect r = list_view(*this, list_id).cell_rect(item, std::max(column, 0));
    info.x = r.left + r.width() / 2;
    info.y = r.top + r.height() / 2;
  }
  impl_->notify(list_id, twice ? NM_DBLCLK : NM_CLICK, info);
}

void dialog::click_column(int list_id, int column) {
  dialog_control* c = impl_->find(list_id);
  if (!usable(*impl_, c) || c->spec.kind != control_kind::list_view || column < 0 ||
      column >= int(c->columns.size()))
    return;
  notify_info info;
  info.column = column;
  impl_->notify(list_id, LVN_COLUMNCLICK, info);
}

void dialog::press_escape() {
  if (impl_->exists) impl_->command(IDCANCEL, BN_CLICKED);
}

void dialog::press_enter() {
  if (!impl_->exists) return;
  platform::message m;
  m.window = handle();
  m.id = wm::keydown;
  m.wparam = 0x0D;
  int64_t r = 0;
  impl_->dispatch(m, r);
}

// ---- list views ----

namespace {
dialog_control* list_of(dialog& d, int id) {
  dialog_control* c = d.internals()->find(id);
  return c && c->is_list() ? c : nullptr;
}
bool valid_row(const dialog_control* c, int item) { return c && item >= 0 && item < int(c->rows.size()); }
}  // namespace

int list_view::add_column(const std::wstring& caption, int width) {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return -1;
  c->columns.push_back(list_column{caption, std::max(width, 0)});
  for (list_row& r : c->rows) {
    r.cells.resize(c->columns.size());
    r.bold.resize(c->columns.size());
  }
  if (c->widget) widget_list_columns_changed(*c);
  return int(c->columns.size()) - 1;
}

int list_view::column_count() const {
  dialog_control* c = list_of(*owner_, id_);
  return c ? int(c->columns.size()) : 0;
}

void list_view::set_column_width(int column, int width) {
  dialog_control* c = list_of(*owner_, id_);
  if (!c || column < 0 || column >= int(c->columns.size())) return;
  c->columns[size_t(column)].width = std::max(width, 0);
  if (c->widget) widget_list_columns_changed(*c);
}

int list_view::column_width(int column) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!c || column < 0 || column >= int(c->columns.size())) return 0;
  return c->columns[size_t(column)].width;
}

int list_view::insert_item(int index, const std::wstring& text, int64_t data) {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return -1;
  if (index < 0 || index > int(c->rows.size())) index = int(c->rows.size());
  list_row r;
  r.cells.resize(std::max<size_t>(c->columns.size(), 1));
  r.bold.resize(r.cells.size());
  r.cells[0] = text;
  r.data = data;
  c->rows.insert(c->rows.begin() + index, r);
  if (c->widget) widget_list_row_inserted(*c, index);
  return index;
}

void list_view::delete_item(int item) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item)) return;
  c->rows.erase(c->rows.begin() + item);
  if (c->spec.kind == control_kind::list_box && c->sel >= item) c->sel = c->sel == item ? -1 : c->sel - 1;
  if (c->widget) widget_list_row_deleted(*c, item);
}

void list_view::clear() {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return;
  c->rows.clear();
  c->sel = -1;
  if (c->widget) widget_list_rows_changed(*c, 0);
}

int list_view::item_count() const {
  dialog_control* c = list_of(*owner_, id_);
  return c ? int(c->rows.size()) : 0;
}

void list_view::set_text(int item, int column, const std::wstring& text) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || column < 0) return;
  list_row& r = c->rows[size_t(item)];
  if (column >= int(r.cells.size())) {
    if (column >= int(std::max<size_t>(c->columns.size(), 1))) return;
    r.cells.resize(size_t(column) + 1);
    r.bold.resize(r.cells.size());
  }
  if (r.cells[size_t(column)] == text) return;
  r.cells[size_t(column)] = text;
  if (c->widget) widget_list_row_changed(*c, item);
}

std::wstring list_view::text(int item, int column) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || column < 0 || column >= int(c->rows[size_t(item)].cells.size())) return std::wstring();
  return c->rows[size_t(item)].cells[size_t(column)];
}

void list_view::set_data(int item, int64_t data) {
  dialog_control* c = list_of(*owner_, id_);
  if (valid_row(c, item)) c->rows[size_t(item)].data = data;
}

int64_t list_view::data(int item) const {
  dialog_control* c = list_of(*owner_, id_);
  return valid_row(c, item) ? c->rows[size_t(item)].data : 0;
}

int list_view::find_data(int64_t data) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return -1;
  for (size_t i = 0; i < c->rows.size(); ++i)
    if (c->rows[i].data == data) return int(i);
  return -1;
}

void list_view::set_checked(int item, bool on) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || c->rows[size_t(item)].checked == on) return;
  c->rows[size_t(item)].checked = on;
  if (c->widget) widget_list_row_changed(*c, item);
}

bool list_view::checked(int item) const {
  dialog_control* c = list_of(*owner_, id_);
  return valid_row(c, item) && c->rows[size_t(item)].checked;
}

void list_view::set_selected(int item, bool on) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item)) return;
  bool multi = (c->spec.style & ctl_multi_select) != 0;
  if (c->spec.kind == control_kind::list_view && c->rows[size_t(item)].selected == on) return;
  if (on && !multi)
    for (list_row& r : c->rows) r.selected = false;
  c->rows[size_t(item)].selected = on;
  if (c->spec.kind == control_kind::list_box) c->sel = on ? item : -1;
  if (c->spec.kind == control_kind::list_view && c->widget) widget_list_row_selected(*c, item);
  else owner_->internals()->sync(*c);
}

bool list_view::selected(int item) const {
  dialog_control* c = list_of(*owner_, id_);
  return valid_row(c, item) && c->rows[size_t(item)].selected;
}

std::vector<int> list_view::selected_items() const { return owner_->selections(id_); }

int list_view::selected_item() const {
  std::vector<int> all = selected_items();
  return all.empty() ? -1 : all[0];
}

void list_view::set_colors(int item, std::optional<uint32_t> text, std::optional<uint32_t> back) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item)) return;
  list_row& r = c->rows[size_t(item)];
  if (r.fg == text && r.bg == back) return;
  r.fg = text;
  r.bg = back;
  if (c->widget) widget_list_row_changed(*c, item);
}

void list_view::set_bold(int item, int column, bool on) {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || column < 0 || column >= int(c->rows[size_t(item)].bold.size())) return;
  if (c->rows[size_t(item)].bold[size_t(column)] == on) return;
  c->rows[size_t(item)].bold[size_t(column)] = on;
  if (c->widget) widget_list_row_changed(*c, item);
}

void list_view::sort(const std::function<int(int64_t, int64_t)>& compare) {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return;
  std::stable_sort(c->rows.begin(), c->rows.end(),
                   [&](const list_row& a, const list_row& b) { return compare(a.data, b.data) < 0; });
  if (c->widget) {
    widget_list_rows_changed(*c, 0);
    owner_->internals()->sync(*c);
  }
}

namespace {
int header_height(const dialog_control& c) {
  return (c.spec.style & ctl_no_header) || c.spec.kind == control_kind::list_box ? 0 : k_row_height;
}
}  // namespace

list_hit list_view::hit_test(int x, int y) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!c) return {};
  if (c->widget) return widget_hit_test(*c, x, y);
  list_hit hit;
  if (y < header_height(*c) || x < 0) return hit;
  int item = (y - header_height(*c)) / k_row_height;
  if (item >= int(c->rows.size())) return hit;
  int left = 0;
  for (size_t i = 0; i < c->columns.size(); ++i) {
    if (x >= left && x < left + c->columns[i].width) {
      hit.item = item;
      hit.column = int(i);
      return hit;
    }
    left += c->columns[i].width;
  }
  return hit;
}

rect list_view::cell_rect(int item, int column) const {
  dialog_control* c = list_of(*owner_, id_);
  if (!valid_row(c, item) || column < 0 || column >= int(std::max<size_t>(c->columns.size(), 1))) return {};
  if (c->widget) return widget_cell_rect(*c, item, column);
  int left = 0;
  for (int i = 0; i < column && i < int(c->columns.size()); ++i) left += c->columns[size_t(i)].width;
  int width = c->columns.empty() ? c->px.width() : c->columns[size_t(column)].width;
  int top = header_height(*c) + item * k_row_height;
  return rect{left, top, left + width, top + k_row_height};
}

int list_view::row_height() const {
  dialog_control* c = list_of(*owner_, id_);
  if (c && c->widget) return widget_row_height(*c);
  return k_row_height;
}

void list_view::ensure_visible(int item) {
  dialog_control* c = list_of(*owner_, id_);
  if (valid_row(c, item) && c->widget) widget_ensure_visible(*c, item);
}

int list_view::top_index() const {
  dialog_control* c = list_of(*owner_, id_);
  return c && c->widget ? widget_top_index(*c) : 0;
}

}  // namespace platform::gui
