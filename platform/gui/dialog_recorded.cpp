// Dialogs answered without a display: the queue of recorded steps that tests (and runs without a
// display) give the dialogs in place of a user, and the titles of the dialogs shown.
#include "platform/gui/dialog_impl.h"

namespace platform::gui {

namespace {
bool is_button_like(control_kind k) {
  return k == control_kind::push_button || k == control_kind::check_box || k == control_kind::radio_button;
}
}  // namespace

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

}  // namespace platform::gui
