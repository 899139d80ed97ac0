#include "platform/gui/shell.h"

#include "platform/gui/gui_text.h"
#include "platform/gui/window_impl.h"
#include "platform/message_loop.h"
#include "platform/messages.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <optional>

namespace platform::gui {
namespace {

GtkWindow* owner_window(platform::window_handle owner) {
  window* w = window::from_handle(owner);
  if (!w) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(w->internals()->outer());
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Runs a GTK dialog until it is answered, as gtk_dialog_run does, and answers the response. A quit asked for
// while it runs (the program's exit, an end signal) answers it as its close box would, so the program can end;
// one already waiting when it started leaves it to run, as for the program's own dialogs, until a quit is
// asked for again.
int run_gtk_dialog(GtkDialog* dialog) {
  struct run_state {
    std::optional<int> response;
  } state;
  g_object_ref(dialog);
  const gulong answered = g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer data) {
    static_cast<run_state*>(data)->response = id;
  }), &state);
  // The close box answers as a response of its own (GtkDialog sends it first); the window stays for its caller.
  const gulong kept = g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
    return TRUE;
  }), nullptr);
  auto gone = +[](GtkWidget*, gpointer data) {
    auto* s = static_cast<run_state*>(data);
    if (!s->response) s->response = GTK_RESPONSE_NONE;
  };
  const gulong unmapped = g_signal_connect(dialog, "unmap", G_CALLBACK(gone), &state);
  const gulong destroyed = g_signal_connect(dialog, "destroy", G_CALLBACK(gone), &state);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(GTK_WIDGET(dialog));
  const std::uint64_t quits_before = platform::quit_requests();
  while (!state.response) {
    if (platform::quit_requested() && platform::quit_requests() != quits_before) {
      state.response = GTK_RESPONSE_DELETE_EVENT;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  // A dialog destroyed while it ran has lost its handlers already.
  for (gulong handler : {answered, kept, unmapped, destroyed})
    if (g_signal_handler_is_connected(dialog, handler)) g_signal_handler_disconnect(dialog, handler);
  g_object_unref(dialog);
  return *state.response;
}

// A GTK dialog of ours for one run. It is destroyed at the end unless something else destroyed it meanwhile
// (its owner's end may take it along); the reference held till then keeps it safe to look at either way.
class held_dialog {
 public:
  explicit held_dialog(GtkWidget* dialog) : dialog_(GTK_WIDGET(g_object_ref(dialog))) {
    g_signal_connect(dialog_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer gone) {
      *static_cast<bool*>(gone) = true;
    }), &gone_);
  }
  ~held_dialog() {
    if (!gone_) gtk_widget_destroy(dialog_);
    g_object_unref(dialog_);
  }
  held_dialog(const held_dialog&) = delete;
  held_dialog& operator=(const held_dialog&) = delete;
  GtkDialog* get() const { return GTK_DIALOG(dialog_); }
  bool gone() const { return gone_; }

 private:
  GtkWidget* dialog_;
  bool gone_ = false;
};

}  // namespace

// ---- message boxes ----

namespace {

// The boxes showing on the window thread, the last one shown last, with their buttons in the order added.
struct showing_box {
  GtkWidget* dialog;
  std::vector<GtkWidget*> buttons;
};
std::vector<showing_box> g_boxes;

}  // namespace

box_answer gtk_message_boxes::show(const message_box_request& request) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  switch (request.icon) {
    case box_icon::information: type = GTK_MESSAGE_INFO; break;
    case box_icon::warning: type = GTK_MESSAGE_WARNING; break;
    case box_icon::error: type = GTK_MESSAGE_ERROR; break;
    case box_icon::question: type = GTK_MESSAGE_QUESTION; break;
    case box_icon::none: break;
  }
  GtkWidget* dialog = gtk_message_dialog_new(owner_window(request.owner), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  showing_box shown{dialog, {}};
  auto add = [&](const char* label, box_answer answer) {
    shown.buttons.push_back(gtk_dialog_add_button(GTK_DIALOG(dialog), label, int(answer)));
  };
  box_answer dismissed = box_answer::ok;
  switch (request.buttons) {
    case box_buttons::ok:
      add("确定", box_answer::ok);
      dismissed = box_answer::ok;
      break;
    case box_buttons::ok_cancel:
      add("确定", box_answer::ok);
      add("取消", box_answer::cancel);
      dismissed = box_answer::cancel;
      break;
    case box_buttons::yes_no:
    case box_buttons::yes_no_default_no:
      add("是", box_answer::yes);
      add("否", box_answer::no);
      dismissed = box_answer::no;
      break;
  }
  if (request.buttons == box_buttons::yes_no_default_no) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), int(box_answer::no));
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), int(box_answer::no)));
    // The default is not the first button: its focus mark shows where Return and Space go. GTK shows focus
    // marks only once a key is pressed, and a box that maps takes its owner's choice (none in a window used with
    // the pointer): the mark is shown once the box has mapped.
    g_signal_connect_after(dialog, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
      gtk_window_set_focus_visible(GTK_WINDOW(w), TRUE);
    }), nullptr);
  }
  g_boxes.push_back(shown);
  const int r = run_gtk_dialog(held_dialog(dialog).get());  // the box goes with the run's end
  g_boxes.erase(std::find_if(g_boxes.begin(), g_boxes.end(), [&](const showing_box& b) { return b.dialog == dialog; }));
  // Closing the box without a button is its safe answer.
  if (r == int(box_answer::ok) || r == int(box_answer::cancel) || r == int(box_answer::yes) ||
      r == int(box_answer::no))
    return static_cast<box_answer>(r);
  return dismissed;
}

void use_gtk_message_boxes() {
  if (has_display()) platform::set_message_box_service(std::make_shared<gtk_message_boxes>());
}

std::optional<box_view> shown_box() {
  for (auto it = g_boxes.rbegin(); it != g_boxes.rend(); ++it) {
    // A box destroyed while it runs is no longer mapped (and its buttons may be gone).
    GtkWidget* d = it->dialog;
    if (!gtk_widget_get_mapped(d)) continue;
    box_view v;
    const gchar* caption = gtk_window_get_title(GTK_WINDOW(d));
    v.caption = to_wide(caption ? caption : "");
    gchar* text = nullptr;
    g_object_get(d, "text", &text, nullptr);
    v.text = to_wide(text ? text : "");
    g_free(text);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(d), &ox, &oy);
    v.place = rect{ox, oy, ox + gtk_widget_get_allocated_width(d), oy + gtk_widget_get_allocated_height(d)};
    v.active = gtk_window_is_active(GTK_WINDOW(d));
    v.focus_visible = gtk_window_get_focus_visible(GTK_WINDOW(d));
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d));
    for (GtkWidget* b : it->buttons) {
      box_button_view bv;
      bv.text = to_wide(gtk_button_get_label(GTK_BUTTON(b)));
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(b, d, 0, 0, &x, &y);
      bv.place = rect{ox + x, oy + y, ox + x + gtk_widget_get_allocated_width(b),
                      oy + y + gtk_widget_get_allocated_height(b)};
      bv.focused = b == focus;
      bv.is_default = gtk_widget_has_default(b);
      v.buttons.push_back(bv);
    }
    std::sort(v.buttons.begin(), v.buttons.end(),
              [](const box_button_view& l, const box_button_view& r) { return l.place.left < r.place.left; });
    return v;
  }
  return std::nullopt;
}

void take_input_beside_boxes(platform::window_handle w) {
  // A modal run holds the windows of its window group: the windows of the program that have none of their own.
  GtkWindow* top = owner_window(w);
  if (!top || gtk_window_has_group(top)) return;
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, top);
  g_object_unref(group);  // the window holds it
}

// ---- file choosers ----

std::optional<std::string> gtk_file_choosers::choose(const file_request& request) {
  GtkFileChooserAction action = request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), owner_window(request.owner), action, "取消",
                                                  GTK_RESPONSE_CANCEL, request.save ? "保存" : "打开",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  if (request.save && !request.name.empty()) gtk_file_chooser_set_current_name(chooser, request.name.c_str());
  held_dialog held(dialog);
  std::optional<std::string> out;
  if (run_gtk_dialog(held.get()) == GTK_RESPONSE_ACCEPT && !held.gone()) {
    gchar* path = gtk_file_chooser_get_filename(chooser);
    if (path) out = std::string(path);
    g_free(path);
  }
  return out;
}

std::optional<std::string> recorded_file_choosers::choose(const file_request& request) {
  std::lock_guard<std::mutex> g(mutex_);
  shown_.push_back(request);
  if (next_ < answers_.size()) return answers_[next_++];
  return std::nullopt;
}

void recorded_file_choosers::queue_answer(std::optional<std::string> path) {
  std::lock_guard<std::mutex> g(mutex_);
  answers_.push_back(std::move(path));
}

std::vector<file_request> recorded_file_choosers::shown() const {
  std::lock_guard<std::mutex> g(mutex_);
  return shown_;
}

namespace {
std::mutex g_chooser_mutex;
std::shared_ptr<file_chooser_service> g_chooser;
}  // namespace

void set_file_chooser_service(std::shared_ptr<file_chooser_service> service) {
  std::lock_guard<std::mutex> g(g_chooser_mutex);
  g_chooser = std::move(service);
}

std::optional<std::string> choose_file(const file_request& request) {
  std::shared_ptr<file_chooser_service> s;
  {
    std::lock_guard<std::mutex> g(g_chooser_mutex);
    if (!g_chooser) {
      if (has_display())
        g_chooser = std::make_shared<gtk_file_choosers>();
      else
        g_chooser = std::make_shared<recorded_file_choosers>();
    }
    s = g_chooser;
  }
  return s->choose(request);
}

// ---- pop-up menus ----

struct popup_menu::impl {
  GtkWidget* menu = nullptr;
  std::map<uint32_t, GtkWidget*> items;
  std::map<GtkWidget*, unsigned> flags;
  bool tracking = false;
  bool closed = false;
  uint32_t chosen = 0;

  ~impl() {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
};

namespace {

// One tracked menu at a time on the window thread, as on a desktop: the tracked menu holds the pointer.
popup_menu::impl* g_tracked = nullptr;

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* m = static_cast<popup_menu::impl*>(data);
  // A tick set by the program activates a check item too; only the user's choice counts.
  if (!m->tracking) return;
  m->chosen = static_cast<uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "wendra-id")));
}

// The menu closes before its chosen item activates (both within one event): the tracking loop looks at the
// choice only after that event.
void on_menu_deactivate(GtkMenuShell*, gpointer data) { static_cast<popup_menu::impl*>(data)->closed = true; }

}  // namespace

popup_menu::popup_menu() : impl_(std::make_shared<impl>()) {
  impl_->menu = gtk_menu_new();
  g_object_ref_sink(impl_->menu);
  g_signal_connect(impl_->menu, "deactivate", G_CALLBACK(on_menu_deactivate), impl_.get());
}

popup_menu::~popup_menu() {
  // The tracking loop still holds the menu: it closes now and is freed when that loop ends.
  if (impl_->tracking) gtk_menu_shell_deactivate(GTK_MENU_SHELL(impl_->menu));
}

void popup_menu::add(uint32_t id, const std::wstring& text, unsigned flags) {
  std::string label = to_utf8(text);
  const bool checkable = flags & (menu_checked | menu_checkable);
  GtkWidget* item =
      checkable ? gtk_check_menu_item_new_with_label(label.c_str()) : gtk_menu_item_new_with_label(label.c_str());
  if (flags & menu_checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
  if (flags & menu_disabled) gtk_widget_set_sensitive(item, FALSE);
  if (flags & menu_default) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", label.c_str());
    gtk_label_set_markup(GTK_LABEL(child), markup);
    g_free(markup);
  }
  g_object_set_data(G_OBJECT(item), "wendra-id", GUINT_TO_POINTER(id));
  g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), impl_.get());
  gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), item);
  gtk_widget_show(item);
  impl_->items[id] = item;
  impl_->flags[item] = flags;
}

void popup_menu::add_separator() {
  GtkWidget* sep = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), sep);
  gtk_widget_show(sep);
}

void popup_menu::set_checked(uint32_t id, bool on) {
  auto it = impl_->items.find(id);
  if (it == impl_->items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return;
  g_signal_handlers_block_by_func(it->second, reinterpret_cast<gpointer>(on_menu_item), impl_.get());
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), on);
  g_signal_handlers_unblock_by_func(it->second, reinterpret_cast<gpointer>(on_menu_item), impl_.get());
}

bool popup_menu::checked(uint32_t id) const {
  auto it = impl_->items.find(id);
  return it != impl_->items.end() && GTK_IS_CHECK_MENU_ITEM(it->second) &&
         gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second));
}

uint32_t popup_menu::track(platform::window_handle owner) { return track_at(owner, nullptr); }

uint32_t popup_menu::track(platform::window_handle owner, int x, int y) {
  const int point[2] = {x, y};
  return track_at(owner, point);
}

uint32_t popup_menu::track_under(platform::window_handle owner, const rect& place) {
  window* w = has_display() ? window::from_handle(owner) : nullptr;
  GtkWidget* top = w ? gtk_widget_get_toplevel(w->internals()->outer()) : nullptr;
  GdkWindow* shown = top && gtk_widget_get_mapped(top) ? gtk_widget_get_window(top) : nullptr;
  if (!shown) return track(owner);
  int x = 0, y = 0;
  gdk_window_get_origin(shown, &x, &y);
  return track(owner, x + place.left, y + place.bottom);
}

uint32_t popup_menu::track_at(platform::window_handle owner, const int* point) {
  if (!has_display() || g_tracked) return 0;
  std::shared_ptr<impl> m = impl_;  // this object may go while the menu shows
  GdkDisplay* display = gdk_display_get_default();
  int x = 0, y = 0;
  if (point) {
    x = point[0];
    y = point[1];
  } else {
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
  }
  // Placed against the root window at a screen point: it needs no window of ours on the screen (the owner
  // may be hidden in the tray). GTK flips it to stay on the screen.
  GdkRectangle at{x, y, 1, 1};
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  // Outside a mouse event the menu is opened as by a button release at once: no button to wait for.
  GdkEvent* trigger = gtk_get_current_event();
  if (!trigger) {
    trigger = gdk_event_new(GDK_BUTTON_RELEASE);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x_root = x;
    trigger->button.y_root = y;
    gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  }
  m->tracking = true;
  m->closed = false;
  m->chosen = 0;
  gtk_menu_popup_at_rect(GTK_MENU(m->menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(m->menu)) {  // the pointer is held elsewhere: no menu
    m->tracking = false;
    return 0;
  }
  g_tracked = m.get();
  while (!m->closed) {
    if (platform::quit_requested()) {
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(m->menu));
      m->chosen = 0;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_tracked = nullptr;
  m->tracking = false;
  // The menu let go of the pointer: let that reach the X server and come back before anything else takes it,
  // or the next menu would see its own grab reported broken.
  gdk_display_sync(display);
  while (GdkEvent* e = gdk_display_get_event(display)) {
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  if (m->chosen) platform::post_message(owner, platform::WM_COMMAND, m->chosen, 0);
  return m->chosen;
}

void popup_menu::choose(uint32_t id, platform::window_handle owner) {
  platform::post_message(owner, platform::WM_COMMAND, id, 0);
}

std::vector<menu_item_view> tracked_menu() {
  std::vector<menu_item_view> out;
  if (!g_tracked || !gtk_widget_get_mapped(g_tracked->menu)) return out;
  GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(g_tracked->menu));
  for (const auto& entry : g_tracked->items) {
    GtkWidget* item = entry.second;
    if (!gtk_widget_get_mapped(item)) return {};
    menu_item_view v;
    v.id = entry.first;
    v.text = to_wide(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item)))));
    v.checkable = GTK_IS_CHECK_MENU_ITEM(item);
    v.checked = v.checkable && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    v.enabled = gtk_widget_get_sensitive(item);
    v.is_default = g_tracked->flags[item] & menu_default;
    v.selected = item == selected;
    GtkAllocation a;
    gtk_widget_get_allocation(item, &a);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(item), &ox, &oy);
    v.place = rect{ox + a.x, oy + a.y, ox + a.x + a.width, oy + a.y + a.height};
    out.push_back(v);
  }
  // In the menu's order, top to bottom.
  std::sort(out.begin(), out.end(), [](const menu_item_view& l, const menu_item_view& r) { return l.place.top < r.place.top; });
  return out;
}

// ---- tray icon ----

struct tray_icon::impl {
  GtkStatusIcon* icon = nullptr;
  platform::window_handle owner = 0;
  uint32_t id = 0;
  uint32_t callback = 0;
  std::string tip;
  tray_icon* self = nullptr;
  std::function<void(bool)> docked;
};

namespace {
gboolean on_tray_press(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* t = static_cast<tray_icon::impl*>(data);
  if (ev->type == GDK_2BUTTON_PRESS && ev->button == 1) t->self->notify(wm::lbuttondblclk);
  else if (ev->type == GDK_2BUTTON_PRESS && ev->button == 3) t->self->notify(wm::rbuttondblclk);
  else if (ev->type == GDK_BUTTON_PRESS)
    t->self->notify(ev->button == 1 ? wm::lbuttondown : ev->button == 3 ? wm::rbuttondown : wm::mbuttondown);
  return TRUE;
}

void on_tray_embedded(GObject* icon, GParamSpec*, gpointer data) {
  auto* t = static_cast<tray_icon::impl*>(data);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  bool now = gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (t->docked) t->docked(now);
}

gboolean on_tray_release(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* t = static_cast<tray_icon::impl*>(data);
  t->self->notify(ev->button == 1 ? wm::lbuttonup : ev->button == 3 ? wm::rbuttonup : wm::mbuttonup);
  return TRUE;
}
}  // namespace

tray_icon::tray_icon(platform::window_handle owner, const std::wstring& tip, const std::string& icon_file,
                     uint32_t id, uint32_t callback_message)
    : impl_(std::make_unique<impl>()) {
  impl_->self = this;
  impl_->owner = owner;
  impl_->id = id;
  impl_->callback = callback_message;
  if (!has_display()) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  impl_->icon = gtk_status_icon_new_from_file(icon_file.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(impl_->icon, "button-press-event", G_CALLBACK(on_tray_press), impl_.get());
  g_signal_connect(impl_->icon, "button-release-event", G_CALLBACK(on_tray_release), impl_.get());
  g_signal_connect(impl_->icon, "notify::embedded", G_CALLBACK(on_tray_embedded), impl_.get());
  set_tip(tip);
}

tray_icon::~tray_icon() {
  if (!impl_->icon) return;
  g_signal_handlers_disconnect_matched(impl_->icon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl_.get());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(impl_->icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(impl_->icon);
}

void tray_icon::set_icon(const std::string& icon_file) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->icon) gtk_status_icon_set_from_file(impl_->icon, icon_file.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void tray_icon::set_tip(const std::wstring& tip) {
  impl_->tip = to_utf8(tip);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->icon) gtk_status_icon_set_tooltip_text(impl_->icon, impl_->tip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void tray_icon::set_visible(bool on) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->icon) gtk_status_icon_set_visible(impl_->icon, on);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void tray_icon::show_balloon(const std::wstring& title, const std::wstring& text) {
  std::string notice = to_utf8(title) + "\n" + to_utf8(text);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->icon) gtk_status_icon_set_tooltip_text(impl_->icon, notice.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void tray_icon::on_embedded(std::function<void(bool docked)> f) { impl_->docked = std::move(f); }

bool tray_icon::embedded() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return impl_->icon && gtk_status_icon_is_embedded(impl_->icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

unsigned long tray_icon::native_id() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return impl_->icon ? gtk_status_icon_get_x11_window_id(impl_->icon) : 0;
  G_GNUC_END_IGNORE_DEPRECATIONS
}

std::optional<rect> tray_icon::screen_place() const {
  if (!embedded()) return std::nullopt;
  GdkRectangle area{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool known = gtk_status_icon_get_geometry(impl_->icon, nullptr, &area, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!known || area.width <= 0 || area.height <= 0) return std::nullopt;
  return rect{area.x, area.y, area.x + area.width, area.y + area.height};
}

void tray_icon::notify(uint32_t mouse_message) {
  platform::post_message(impl_->owner, impl_->callback, impl_->id, mouse_message);
}

}  // namespace platform::gui
