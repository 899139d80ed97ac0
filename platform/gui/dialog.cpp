#include "platform/gui/dialog.h"

namespace platform::gui {

const notify_info* notify_of(const platform::message& msg) {
  return msg.id == wm::notify ? std::any_cast<notify_info>(&msg.value) : nullptr;
}

int dialog_units_to_pixels_x(int du, const base_units& u) { return (du * u.cx + (du >= 0 ? 2 : -2)) / 4; }
int dialog_units_to_pixels_y(int du, const base_units& u) { return (du * u.cy + (du >= 0 ? 4 : -4)) / 8; }
rect dialog_units_to_pixels(const control_place& p, const base_units& u) {
  int x = dialog_units_to_pixels_x(p.x, u), y = dialog_units_to_pixels_y(p.y, u);
  return rect{x, y, x + dialog_units_to_pixels_x(p.cx, u), y + dialog_units_to_pixels_y(p.cy, u)};
}

struct dialog::impl {
  dialog_spec spec;
  handler on_message;
};

int list_view::add_column(const std::wstring&, int) { return 0; }
int list_view::column_count() const { return 0; }
void list_view::set_column_width(int, int) {}
int list_view::column_width(int) const { return 0; }
int list_view::insert_item(int, const std::wstring&, int64_t) { return 0; }
void list_view::delete_item(int) {}
void list_view::clear() {}
int list_view::item_count() const { return 0; }
void list_view::set_text(int, int, const std::wstring&) {}
std::wstring list_view::text(int, int) const { return {}; }
void list_view::set_data(int, int64_t) {}
int64_t list_view::data(int) const { return 0; }
int list_view::find_data(int64_t) const { return -1; }
void list_view::set_checked(int, bool) {}
bool list_view::checked(int) const { return false; }
void list_view::set_selected(int, bool) {}
bool list_view::selected(int) const { return false; }
std::vector<int> list_view::selected_items() const { return {}; }
int list_view::selected_item() const { return -1; }
void list_view::set_colors(int, std::optional<uint32_t>, std::optional<uint32_t>) {}
void list_view::set_bold(int, int, bool) {}
void list_view::sort(const std::function<int(int64_t, int64_t)>&) {}
list_hit list_view::hit_test(int, int) const { return {}; }
rect list_view::cell_rect(int, int) const { return {}; }
int list_view::row_height() const { return 0; }
void list_view::ensure_visible(int) {}
int list_view::top_index() const { return 0; }

void recorded_dialogs::queue_press(int id) { (void)id; }
void recorded_dialogs::queue(std::function<void(dialog&)>) {}
std::vector<std::wstring> recorded_dialogs::shown() const { return {}; }
bool recorded_dialogs::next(dialog&) { return false; }
void recorded_dialogs::record(const std::wstring&) {}
void use_recorded_dialogs(std::shared_ptr<recorded_dialogs>) {}
std::shared_ptr<recorded_dialogs> recorded_dialogs_in_use() { return nullptr; }

dialog::dialog(dialog_spec spec) : impl_(std::make_unique<impl>()) { impl_->spec = std::move(spec); }
dialog::~dialog() = default;
void dialog::set_handler(handler h) { impl_->on_message = std::move(h); }
const dialog_spec& dialog::spec() const { return impl_->spec; }
int dialog::run(platform::window_handle) { return IDCANCEL; }
bool dialog::create(platform::window_handle) { return false; }
void dialog::end(int) {}
bool dialog::exists() const { return false; }
std::optional<int> dialog::end_id() const { return std::nullopt; }
void dialog::on_end(std::function<void(int)>) {}
void dialog::show() {}
void dialog::hide() {}
bool dialog::visible() const { return false; }
window* dialog::host() const { return nullptr; }
platform::window_handle dialog::handle() const { return 0; }
void dialog::set_title(const std::wstring&) {}
std::wstring dialog::title() const { return impl_->spec.title; }
int64_t dialog::deliver(uint32_t, uint64_t, int64_t, std::any) { return 0; }
bool dialog::has(int) const { return false; }
control_kind dialog::kind(int) const { return control_kind::static_text; }
std::wstring dialog::text(int) const { return {}; }
void dialog::set_text(int, const std::wstring&) {}
std::optional<long long> dialog::number(int) const { return std::nullopt; }
void dialog::enable(int, bool) {}
bool dialog::enabled(int) const { return false; }
void dialog::show(int, bool) {}
bool dialog::shown(int) const { return false; }
void dialog::focus(int) {}
rect dialog::place(int) const { return {}; }
void dialog::move(int, const rect&) {}
void dialog::set_read_only(int, bool) {}
void dialog::set_font(int, const std::string&, double, int) {}
void dialog::set_text_color(int, uint32_t) {}
void dialog::set_paint(int, std::function<void(canvas&, const control_paint_state&)>) {}
void dialog::invalidate(int) {}
bool dialog::checked(int) const { return false; }
void dialog::check(int, bool) {}
void dialog::check_radio(int, int, int) {}
int dialog::checked_radio(int, int) const { return 0; }
void dialog::clear_items(int) {}
int dialog::add_item(int, const std::wstring&) { return -1; }
void dialog::set_items(int, const std::vector<std::wstring>&) {}
int dialog::item_count(int) const { return 0; }
std::wstring dialog::item_text(int, int) const { return {}; }
int dialog::selection(int) const { return -1; }
void dialog::select(int, int) {}
std::vector<int> dialog::selections(int) const { return {}; }
void dialog::set_range(int, int, int) {}
int dialog::position(int) const { return 0; }
void dialog::set_position(int, int) {}
int dialog::page(int) const { return 0; }
void dialog::select_page(int, int) {}
date_time dialog::value(int) const { return {}; }
void dialog::set_value(int, const date_time&) {}
uint32_t dialog::color(int) const { return 0; }
void dialog::set_color(int, uint32_t) {}
key_combo dialog::keys(int) const { return {}; }
void dialog::set_keys(int, const key_combo&) {}
void dialog::set_status_parts(int, const std::vector<int>&) {}
void dialog::set_status_text(int, int, const std::wstring&) {}
std::wstring dialog::status_text(int, int) const { return {}; }
void dialog::append_text(int, const std::wstring&) {}
void dialog::click(int) {}
void dialog::type(int, const std::wstring&) {}
void dialog::pick(int, int) {}
void dialog::pick_value(int, const date_time&) {}
void dialog::slide(int, int) {}
void dialog::pick_color(int, uint32_t) {}
void dialog::press_keys(int, const key_combo&) {}
void dialog::tick(int, int, bool) {}
void dialog::click_list(int, int, int, bool) {}
void dialog::click_column(int, int) {}
void dialog::press_escape() {}
void dialog::press_enter() {}

}  // namespace platform::gui
