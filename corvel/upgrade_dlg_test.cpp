/*
 * Drives the upgrade dialog against a local test server whose package download can be held, with
 * message boxes recorded and answered from a queue. Tasks the dialog queues through neo::sig_task
 * run on threads of the fixture, and idle_steps injects clicks while the loop runs, so each test
 * checks the loop's exit code, the boxes shown and the installed version file. The three cases are
 * a declined cancel, a failed download and a confirmed cancel that leaves the task running.
 */
#include "corvel/upgrade_dlg.h"

#include <chrono>
#include <functional>
#include <thread>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include "base/neo.h"
#include "corvel/update_test_support.h"
#include "corvel/version_check.h"
#include "platform/gui/window.h"
#include "platform/message_box.h"

namespace {

using namespace update_test;
namespace gui = platform::gui;

// Polls `step` whenever the loop is idle until it answers true; ends the loop
// with -99 when the deadline passes first.
class idle_steps : public platform::idle_handler {
public:
    // The deadline is fixed at construction, sixty seconds ahead; once it passes the loop is ended
    // with -99, so a stuck test fails instead of hanging.
    idle_steps(platform::message_loop& loop, std::vector<std::function<bool()>> steps)
        : loop_(loop), steps_(std::move(steps)), deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(60)) {
        loop_.add_idle_handler(this);
    }
    ~idle_steps() override { loop_.remove_idle_handler(this); }
    bool on_idle() override {
        // Steps run strictly in order; a step answering false is retried on the next idle call,
        // which is how the first step waits until the download has started.
        if (next_ < steps_.size() && steps_[next_]())
            ++next_;
        if (std::chrono::steady_clock::now() > deadline_) {
            platform::post_quit_message(-99);
            return false;
        }
        // Once every step is done the handler answers false; while steps remain it sleeps 5 ms and
        // answers true.
        if (next_ == steps_.size())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // poll, do not spin
        return true;
    }
    std::size_t done() const { return next_; }

private:
    platform::message_loop& loop_;
    std::vector<std::function<bool()>> steps_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

struct dialog_fixture : ::testing::Test {
    world w;
    std::shared_ptr<platform::recorded_message_boxes> boxes = std::make_shared<platform::recorded_message_boxes>();
    std::vector<std::thread> workers;
    // The executor of these tests: each queued task runs on a thread of its own.
    boost::signals2::scoped_connection executor{neo::ins()->sig_task.connect(
        [this](boost::shared_ptr<wdra::task> t, wdra::task_def::task_run_t) {
            // The lambda copies the shared pointer, so the task lives as long as its thread, even
            // after the dialog is gone.
            workers.emplace_back([t] { t->execute(nullptr); });
        })};
    std::unique_ptr<version_info> rec;

    void SetUp() override {
        ASSERT_TRUE(gui::init()) << "no display";
        platform::set_message_box_service(boxes);
        make_archive(w.root / "k.7z", {{"urls.dat", "{}"}});
        w.route_body("/k.7z", get(w.root / "k.7z"));
        w.route_body("/api", R"({"result":"true","data":"{\"knowledge_ver\":\"1.0.0.5\",\"knowledge_url\":\")" +
                                 w.server->url("/k.7z") + R"(\"}"})");
        rec.reset(new version_info(w.update_env()));
    }
    void TearDown() override {
        // The hold is released before the join: a worker still waiting on a held download would
        // otherwise block the join forever.
        w.release();
        for (auto& t : workers)
            t.join();
        platform::set_message_box_service(nullptr);
    }
    // True once the server has recorded a request for the package, that is once the task is
    // downloading.
    bool downloading() const { return !w.targets("/k.7z").empty(); }
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& b : boxes->shown())
            out.emplace_back(b.text, b.caption);
        return out;
    }
};

TEST_F(dialog_fixture, shows_its_texts_and_a_declined_cancel_lets_the_upgrade_finish) {
    w.hold("/k.7z");
    platform::message_loop loop;
    wdra::upgrade_dlg dlg(w.update_env(), rec.get());
    ASSERT_TRUE(dlg.create());
    gui::dialog& form = dlg.form();
    EXPECT_NE(form.host(), nullptr);  // on screen
    EXPECT_TRUE(form.visible());
    EXPECT_EQ(form.title(), L"Wendra之窗组件升级");
    EXPECT_EQ(form.text(wdra::upgrade_dlg::text_label), L"Wendra之窗组件升级中,请稍等 ... ...");
    EXPECT_EQ(form.text(wdra::upgrade_dlg::cancel_button), L"取消");
    EXPECT_TRUE(dlg.running());

    // The queued answer serves the first box, the cancel confirmation, so the cancel is declined
    // and the dialog stays.
    boxes->queue_answer(platform::box_answer::cancel);
    idle_steps steps(loop, {
        [&] { return downloading(); },
        [&] {
            form.click(wdra::upgrade_dlg::cancel_button);  // asks, the user says no
            EXPECT_TRUE(form.exists());
            w.release();
            return true;
        },
    });
    // After the release the task finishes, the dialog shows its completion box and then ends the
    // loop with IDCANCEL.
    EXPECT_EQ(loop.run(), gui::IDCANCEL);
    EXPECT_EQ(steps.done(), 2u);
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{
                           {"确定取消更新吗？", "警告"}, {"升级完毕,请继续使用!", "提示"}}));
    EXPECT_EQ(boxes->shown()[1].icon, platform::box_icon::question);
    EXPECT_FALSE(form.exists());
    EXPECT_EQ(get(w.conf / "knowledge_ver.dat"), "1.0.0.5");
}

TEST_F(dialog_fixture, a_failed_upgrade_says_so) {
    wdra::test_http_server::reply missing;
    missing.status = 404;
    w.route("/k.7z", missing);
    platform::message_loop loop;
    wdra::upgrade_dlg dlg(w.update_env(), rec.get());
    ASSERT_TRUE(dlg.create());
    EXPECT_EQ(loop.run(), gui::IDCANCEL);
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{
                           {"升级失败,请稍候再试!（升级失败不妨碍继续使用）", "提示"}}));
    EXPECT_EQ(boxes->shown()[0].icon, platform::box_icon::error);
    EXPECT_FALSE(dlg.form().exists());
    EXPECT_FALSE(fs::exists(w.conf / "knowledge_ver.dat"));
}

TEST_F(dialog_fixture, a_confirmed_cancel_ends_the_loop_and_the_task_runs_on) {
    w.hold("/k.7z");
    platform::message_loop loop;
    wdra::upgrade_dlg dlg(w.update_env(), rec.get());
    ASSERT_TRUE(dlg.create());
    boxes->queue_answer(platform::box_answer::ok);
    idle_steps steps(loop, {
        [&] { return downloading(); },
        [&] {
            dlg.form().click(wdra::upgrade_dlg::cancel_button);
            return true;
        },
    });
    // A confirmed cancel ends the loop with the button's own id (1020), not with IDCANCEL.
    EXPECT_EQ(loop.run(), wdra::upgrade_dlg::cancel_button);
    EXPECT_FALSE(dlg.form().exists());
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{{"确定取消更新吗？", "警告"}}));
    EXPECT_FALSE(fs::exists(w.conf / "knowledge_ver.dat"));  // still downloading
    w.release();
    // Joined here so the finished result can be checked; the vector is cleared so TearDown does
    // not join the same threads again, which std::thread refuses by throwing.
    for (auto& t : workers)
        t.join();
    workers.clear();
    EXPECT_EQ(get(w.conf / "knowledge_ver.dat"), "1.0.0.5");  // it finished in the background
    EXPECT_EQ(boxes->shown().size(), 1u);                      // and told nobody
}

}  // namespace
