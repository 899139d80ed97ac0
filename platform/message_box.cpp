/*
 * Routes every message box to one process-wide service kept in a shared slot. If no service was
 * set, the first use installs a recording service that echoes to stderr. The recording service
 * logs each request and hands out queued answers in the order they were queued. Once the queue
 * runs out, it answers with the default for the box's buttons.
 */
#include "platform/message_box.h"

#include <cstdio>

namespace platform {

namespace {

// Guards only reading and replacing the slot, never a call to show, so a box waiting for the user
// blocks nobody who swaps the service.
std::mutex service_mutex;

// A function-local static, so the slot is built on first use whatever order other statics are
// initialised in.
std::shared_ptr<message_box_service>& service_slot() {
    static std::shared_ptr<message_box_service> service;
    return service;
}

box_answer default_answer(box_buttons buttons) {
    switch (buttons) {
    case box_buttons::ok:
        return box_answer::ok;
    case box_buttons::ok_cancel:
        return box_answer::cancel;
    case box_buttons::yes_no:
    case box_buttons::yes_no_default_no:
        return box_answer::no;
    }
    // Reached only for a value outside the four enumerators; it also answers Cancel.
    return box_answer::cancel;
}

}  // namespace

// Holds the instance mutex for the whole call, so the recorded order of requests matches the order
// their answers were handed out.
box_answer recorded_message_boxes::show(const message_box_request& request) {
    std::lock_guard<std::mutex> lock(_mutex);
    _shown.push_back(request);
    // Each queued answer is used once, in queue order: with {ok} queued, the first box answers ok
    // and every later box gets its buttons' default, e.g. no for yes_no.
    box_answer answer = _next_answer < _answers.size() ? _answers[_next_answer++] : default_answer(request.buttons);
    // The answer is printed as its enum number, so a No shows as 7.
    if (_echo)
        std::fprintf(stderr, "[message box] %s: %s -> %d\n", request.caption.c_str(), request.text.c_str(),
                     int(answer));
    return answer;
}

void recorded_message_boxes::queue_answer(box_answer answer) {
    std::lock_guard<std::mutex> lock(_mutex);
    _answers.push_back(answer);
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep showing
// boxes.
std::vector<message_box_request> recorded_message_boxes::shown() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _shown;
}

void set_message_box_service(std::shared_ptr<message_box_service> service) {
    std::lock_guard<std::mutex> lock(service_mutex);
    service_slot() = std::move(service);
}

std::shared_ptr<message_box_service> message_box_service_in_use() {
    std::lock_guard<std::mutex> lock(service_mutex);
    // Installed lazily and kept in the slot, so later calls share this one recorder until
    // set_message_box_service replaces it.
    if (!service_slot())
        service_slot() = std::make_shared<recorded_message_boxes>(true);
    return service_slot();
}

// The shared_ptr returned by message_box_service_in_use keeps the service alive through show, even
// if another thread replaces it meanwhile.
box_answer message_box(const std::string& text, const std::string& caption, box_buttons buttons, box_icon icon,
                       window_handle owner) {
    message_box_request request;
    request.text = text;
    request.caption = caption;
    request.buttons = buttons;
    request.icon = icon;
    request.owner = owner;
    // Shown outside the lock: a box waits for the user.
    return message_box_service_in_use()->show(request);
}

}  // namespace platform
