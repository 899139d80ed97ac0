/*
 * Unit tests of navi_window_logic run against fakes: fake_view writes each view call down as text,
 * fake_ctrl counts browser_ready calls and keeps notice names, and the fixture passes in a clock,
 * a trim recorder and a resident size through navi_services, all of which a test can set. Tests
 * feed messages to handle through send and copy, which stamp a sender pid, and then check the
 * window_state flags, the recorded view calls and the trims asked for. The logic gets trim and the
 * services when it is built, so a test that changes them must call make again.
 */
#include "navi/navi_window.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include "base/layout_record.h"
#include "platform/messages.h"

namespace {

using namespace platform;

// Each override appends one line of text, so a test can compare the exact order and arguments of
// the view calls; navigate also keeps the last address it was given.
struct fake_view : wdra::navi_view_ops {
    std::vector<std::string> calls;
    std::wstring address;
    void show() override { calls.push_back("show"); }
    void hide() override { calls.push_back("hide"); }
    void move(int l, int t, int w, int h) override {
        calls.push_back("move " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(w) + "," +
                        std::to_string(h));
    }
    void size_browser(int w, int h) override { calls.push_back("browser " + std::to_string(w) + "x" + std::to_string(h)); }
    void navigate(const std::wstring& a) override {
        calls.push_back("navigate");
        address = a;
    }
    void quit() override { calls.push_back("quit"); }
};

// Only browser_ready and on_notice leave a trace; the other overrides do nothing.
struct fake_ctrl : wdra::ibrowser {
    int ready = 0;
    std::vector<std::wstring> notices;
    void start() override {}
    void stop() override {}
    bool need_scroll() override { return false; }
    void browser_ready() override { ++ready; }
    void on_notice(notice_data* n) override { notices.push_back(n->name); }
};

// The pid the logic takes as the main program; the tests also use main_pid + 1 as a foreign
// process and 0 as the process itself.
constexpr pid_t main_pid = 4242;

struct window_fixture : ::testing::Test {
    fake_view view;
    wdra::window_state state;
    std::shared_ptr<fake_ctrl> ctrl = std::make_shared<fake_ctrl>();
    // The clock in milliseconds; the idle test moves it forward by hand.
    std::uint64_t now = 100000;
    std::vector<int> trims;
    // 300 MiB, above the 200 set in trim, so idle trimming would start; the tests use 50 as the
    // usual trim size and 10 as the size when lparam is 1.
    std::optional<std::size_t> resident = std::size_t(300) << 20;
    wdra::trim_settings trim{true, 200, 50, 10};
    std::unique_ptr<wdra::navi_window_logic> logic;

    void SetUp() override { make(); }
    // Builds a new logic and drops the old one; set_placement fixes the origin 5,50 that later
    // move calls use.
    void make() {
        wdra::navi_services s;
        s.steady_ms = [this] { return now; };
        s.trim_memory = [this](int mb) { trims.push_back(mb); };
        s.resident_bytes = [this] { return resident; };
        logic.reset(new wdra::navi_window_logic(view, main_pid, &state, trim, s));
        logic->set_browser(ctrl);
        logic->set_placement(5, 50, 1019, 763);
    }
    // result starts at -1, so an answer the handler never writes shows up as -1, and every message
    // is expected to be claimed by handle.
    std::int64_t send(std::uint32_t id, std::uint64_t w = 0, std::int64_t l = 0, pid_t from = main_pid) {
        message m;
        m.id = id;
        m.wparam = w;
        m.lparam = l;
        m.sender_pid = from;
        std::int64_t result = -1;
        EXPECT_TRUE(logic->handle(m, result));
        return result;
    }
    // The copy_data lives on this stack frame and only lasts for the one handle call.
    std::int64_t copy(std::uint32_t kind, const std::vector<std::uint8_t>& bytes, pid_t from = main_pid) {
        copy_data d{kind, bytes};
        message m;
        m.id = WM_COPYDATA;
        m.copydata = &d;
        m.sender_pid = from;
        std::int64_t result = -1;
        EXPECT_TRUE(logic->handle(m, result));
        return result;
    }
    // Three letters for hidden, hidden_deep and active, e.g. "HD-" after a deep hide.
    std::string flags() const {
        return std::string(state.hidden ? "H" : "-") + (state.hidden_deep ? "D" : "-") + (state.active ? "A" : "-");
    }
};

// A hide reaches the view only when the state changes: a repeated HIDE or HIDE_DEEP changes
// nothing, a HIDE after HIDE_DEEP keeps D, SHOW clears both and sets A, and SET_ACTIVE sets A from
// a nonzero wparam (7) and clears it on 0.
TEST_F(window_fixture, VisibilityFlagsFollowTheMessages) {
    struct step {
        std::uint32_t id;
        std::uint64_t wparam;
        const char* flags;
        bool hides;
    };
    const step steps[] = {
        {WM_NAVI_HIDE, 0, "H--", true},       {WM_NAVI_HIDE, 0, "H--", false},     // second 1525: nothing
        {WM_NAVI_HIDE_DEEP, 0, "HD-", true},  {WM_NAVI_HIDE_DEEP, 0, "HD-", false},
        {WM_NAVI_SHOW, 0, "--A", false},      {WM_NAVI_SET_ACTIVE, 0, "---", false},
        {WM_NAVI_SET_ACTIVE, 7, "--A", false}, {WM_NAVI_HIDE_DEEP, 0, "HD-", true},
        {WM_NAVI_HIDE, 0, "HD-", false},      {WM_NAVI_SHOW, 0, "--A", false},
    };
    for (const step& s : steps) {
        view.calls.clear();
        EXPECT_EQ(send(s.id, s.wparam), 1);
        EXPECT_EQ(flags(), s.flags) << s.id;
        EXPECT_EQ(!view.calls.empty() && view.calls[0] == "hide", s.hides) << s.id;
    }
}

// Hide, active, destroy and layout messages from main_pid + 1 leave the view, the flags and the
// destroyed state as they were; pid 0 counts as the window's own process.
TEST_F(window_fixture, WindowMessagesOnlyFromTheMainProgram) {
    for (std::uint32_t id : {WM_NAVI_HIDE, WM_NAVI_HIDE_DEEP, WM_NAVI_SET_ACTIVE, WM_DESTROY})
        send(id, 0, 0, main_pid + 1);
    copy(wdra::layout_record_kind, wdra::encode_layout_record({0, 0, 800, 600, L""}), main_pid + 1);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(flags(), "--A");
    EXPECT_FALSE(logic->destroyed());
    // From inside the process they count.
    send(WM_NAVI_HIDE, 0, 0, 0);
    EXPECT_EQ(flags(), "H--");
}

// The notice and the net-ready start only take effect with sender 0; from main_pid the net-ready
// still answers 1 but browser_ready is not called.
TEST_F(window_fixture, NoticeAndStartPageOnlyFromInside) {
    auto notice = boost::shared_ptr<notice_data>(new notice_data);
    notice->name = L"friends_update";
    message m;
    m.id = WM_NAVI_NOTICE;
    m.value = boost::any(notice);
    std::int64_t r = 0;
    m.sender_pid = main_pid;
    logic->handle(m, r);
    m.sender_pid = 0;
    logic->handle(m, r);
    EXPECT_EQ(ctrl->notices, std::vector<std::wstring>{L"friends_update"});
    EXPECT_EQ(send(WM_NAVI_NET_READY, 0, 0, main_pid), 1);
    EXPECT_EQ(ctrl->ready, 0);
    send(WM_NAVI_NET_READY, 0, 0, 0);
    EXPECT_EQ(ctrl->ready, 1);
}

// The x and y of the record (300,400) are ignored: the window moves to the placement origin 5,50
// with the record's 800x600 size.
TEST_F(window_fixture, LayoutRecordSizesTheWindowAtItsOrigin) {
    EXPECT_EQ(copy(wdra::layout_record_kind, wdra::encode_layout_record({300, 400, 800, 600, L"tab"})), 1);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"move 5,50,800,600", "browser 800x600"}));
    EXPECT_EQ(logic->width(), 800);
    EXPECT_EQ(logic->height(), 600);
    view.calls.clear();
    // Fewer bytes than x, y, width and height: ignored.
    copy(wdra::layout_record_kind, std::vector<std::uint8_t>(15, 0));
    copy(9, wdra::encode_layout_record({0, 0, 10, 10, L""}));
    EXPECT_TRUE(view.calls.empty());
}

// Layout: text_len as 4 little-endian bytes at offset 16, then UTF-16LE text from offset 20, cut
// to fit; size 4116 leaves 4096 bytes, or 2048 units, for the text.
std::vector<std::uint8_t> navigate_record(std::int32_t text_len, const std::wstring& text, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (int i = 0; i < 4; ++i)
        bytes[16 + i] = std::uint8_t(std::uint32_t(text_len) >> (8 * i));
    const std::string units = wdra::to_utf16le(text);
    std::copy(units.begin(), units.begin() + std::min(units.size(), size - 20), bytes.begin() + 20);
    return bytes;
}

TEST_F(window_fixture, NavigateRecordReadsTextLenCharactersUpToNul) {
    copy(2, navigate_record(5, L"abcdefgh", 4116));  // no NUL within text_len
    EXPECT_EQ(view.address, L"http://abcde");
    copy(2, navigate_record(20, L"game.site/p", 4116));
    EXPECT_EQ(view.address, L"http://game.site/p");
    view.calls.clear();
    copy(2, navigate_record(10, L"abcdefghij", 20 + 19));  // shorter than text_len characters
    copy(2, navigate_record(-1, L"abc", 4116));
    copy(2, std::vector<std::uint8_t>(19, 0));
    EXPECT_TRUE(view.calls.empty());
}

// The first WM_DESTROY answers 0, and a second one does not quit again.
TEST_F(window_fixture, DestroyQuitsOnce) {
    EXPECT_EQ(send(WM_DESTROY, 0, 0, 0), 0);
    send(WM_DESTROY, 0, 0, 0);
    EXPECT_EQ(view.calls, std::vector<std::string>{"quit"});
}

// Hidden, wparam 0 asks for no trim and 1 asks for 50, or 10 with lparam 1; while visible the trim
// happens whatever wparam is. With optimize_mem off, no trim at all.
TEST_F(window_fixture, TrimOnRequest) {
    struct c {
        bool hidden;
        std::uint64_t wparam;
        std::int64_t lparam;
        std::vector<int> trims;
    };
    const c cases[] = {
        {true, 0, 0, {}}, {true, 1, 0, {50}}, {true, 1, 1, {10}}, {false, 0, 0, {50}}, {false, 0, 1, {10}},
    };
    for (const c& k : cases) {
        trims.clear();
        state.hidden = k.hidden;
        send(WM_NAVI_TRIM_MEMORY, k.wparam, k.lparam);
        EXPECT_EQ(trims, k.trims) << k.hidden << k.wparam << k.lparam;
    }
    trim.optimize_mem = false;
    make();
    trims.clear();
    send(WM_NAVI_TRIM_MEMORY, 1, 0);
    EXPECT_TRUE(trims.empty());
}

// 5999 ms after the hide is too soon and 6000 ms trims 50. At the limit (200 MiB), with an unknown
// size, or while active, there is no trim.
TEST_F(window_fixture, IdleTrimAfterSixWholeSecondsInactive) {
    send(WM_NAVI_HIDE);  // inactive, stamp = now
    now += 5999;
    logic->on_idle();
    EXPECT_TRUE(trims.empty());
    now += 1;
    EXPECT_FALSE(logic->on_idle());
    EXPECT_EQ(trims, std::vector<int>{50});
    trims.clear();
    resident = std::size_t(200) << 20;  // not above the limit
    logic->on_idle();
    resident.reset();  // unknown
    logic->on_idle();
    send(WM_NAVI_SHOW);
    now += 60000;
    resident = std::size_t(900) << 20;
    logic->on_idle();  // active
    EXPECT_TRUE(trims.empty());
}

}  // namespace
