#include "navi/test_main_window.h"

#include "base/layout_record.h"
#include "text/text_utls.h"
#include "platform/messages.h"

namespace navi_test {

namespace {
// The timer that lets pump_until look at its condition while the loop runs.
constexpr unsigned int poll_timer = 77;
}  // namespace

std::string tab_account(const std::string& isp, const std::string& game, const std::string& service,
                        const std::string& username, const std::string& nickname) {
    // defaulturl is always about:blank and password is always empty; the other fields go in as
    // they are given.
    return "{ \"isp\" : \"" + isp + "\",\"game\" : \"" + game + "\",\"service\" : \"" + service +
           "\",\"username\" : \"" + username + "\",\"nickname\" : \"" + nickname +
           "\",\"defaulturl\" : \"about:blank\",\"password\" : \"\" }";
}

main_window::main_window(const std::string& title) {
    platform::gui::window_style style;
    style.title = mb_to_wide(title, cp_utf8);
    style.place = {0, 0, 1024, 768};
    window = platform::gui::window::create(style);
    // The socket spans 5,50 to 1019,763 inside the 1024x768 window.
    tab.reset(new platform::gui::socket_host(*window, {5, 50, 1019, 763}));
    window->set_handler([this](const platform::message& m, std::int64_t& result) {
        if (m.id == platform::WM_NAVI_CREATED) {
            view = m.wparam;
            plug = m.lparam;
            created_by = m.sender_pid;
            tab->adopt(static_cast<unsigned long>(m.lparam));
            result = 1;
            return true;
        }
        if (m.id == platform::WM_COPYDATA && m.copydata && m.copydata->kind == 0) {
            commands.push_back(wdra::from_utf16le(m.copydata->bytes.data(), m.copydata->bytes.size()));
            result = 1;
            return true;
        }
        if (m.id == platform::WM_TIMER && m.wparam == poll_timer) {
            // With no condition set, only the deadline can end the loop.
            if ((_done && _done()) || std::chrono::steady_clock::now() > _deadline)
                platform::post_quit_message(0);
            return true;
        }
        return false;
    });
    window->show();
}

bool main_window::pump_until(std::function<bool()> until, std::chrono::seconds limit) {
    _done = until;
    _deadline = std::chrono::steady_clock::now() + limit;
    window->set_timer(poll_timer, 50);
    // Returns once the timer handler posts the quit message, that is, within about 50 ms of the
    // condition holding or of the deadline.
    loop.run();
    window->kill_timer(poll_timer);
    // The condition is checked again here, so a run that ended by timeout answers false.
    return _done();
}

std::vector<std::wstring> main_window::starting(const std::wstring& prefix) const {
    std::vector<std::wstring> out;
    for (const std::wstring& c : commands)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

std::vector<Json::Value> main_window::json_after(const std::wstring& prefix) const {
    std::vector<Json::Value> out;
    for (const std::wstring& c : starting(prefix)) {
        Json::Value item;
        // A parse failure leaves item null, and it is still added, so the output keeps one entry
        // per matching command.
        Json::Reader().parse(wide_to_mb(c.substr(prefix.size()), cp_utf8), item);
        out.push_back(item);
    }
    return out;
}

std::vector<Json::Value> main_window::tabs() const {
    return json_after(L"OPEN_NEW_ITEM@");
}

std::vector<std::string> main_window::blank_titles() const {
    std::vector<std::string> out;
    for (const Json::Value& item : tabs())
        if (item["game"].asString() == "blank")
            out.push_back(base64_decode_text(item["nickname"].asString()));
    return out;
}

}  // namespace navi_test
