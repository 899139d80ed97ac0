#pragma once
// Message boxes. Programs ask through message_box(); what shows them is the
// service in use: the GTK dialogs of platform/gui when a display exists, or
// the recording service, which answers from a list (for tests) or with the
// safe default and writes each box to stderr (programs run without a display).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/endpoint.h"

namespace platform {

// yes_no_default_no: a question whose 是 gives something up; Enter and the
// focus are on 否, so a key pressed by habit keeps things as they are.
enum class box_buttons { ok, ok_cancel, yes_no, yes_no_default_no };
enum class box_icon { none, information, warning, error, question };
// The classic answer numbers.
enum class box_answer { ok = 1, cancel = 2, yes = 6, no = 7 };

struct message_box_request {
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    box_buttons buttons = box_buttons::ok;
    box_icon icon = box_icon::none;
    window_handle owner = 0;
};

class message_box_service {
public:
    virtual ~message_box_service() = default;
    // Shows the box and waits for the user's answer.
    virtual box_answer show(const message_box_request& request) = 0;
};

// Records every box and answers from the queued answers, else with the
// default: OK for a box with one button, Cancel or No otherwise (nothing is
// started or deleted on a question nobody saw).
class recorded_message_boxes : public message_box_service {
public:
    explicit recorded_message_boxes(bool echo_to_stderr = false) : _echo(echo_to_stderr) {}
    box_answer show(const message_box_request& request) override;

    void queue_answer(box_answer answer);
    std::vector<message_box_request> shown() const;

private:
    bool _echo;
    mutable std::mutex _mutex;
    std::vector<message_box_request> _shown;
    std::vector<box_answer> _answers;
    std::size_t _next_answer = 0;
};

// Replaces the service in use (null puts the default back: a recording
// service that writes to stderr).
void set_message_box_service(std::shared_ptr<message_box_service> service);
std::shared_ptr<message_box_service> message_box_service_in_use();

box_answer message_box(const std::string& text, const std::string& caption, box_buttons buttons = box_buttons::ok,
                       box_icon icon = box_icon::none, window_handle owner = 0);

}  // namespace platform
