// Test stand-ins for what surrounds the tab registry: a tab strip that behaves
// as the skin's does (add opens and selects, close selects a neighbour first,
// select shows one tab and hides the others), view slots that record what they
// were told, and services that start no process.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvel/navi_admin.h"

namespace corvel_test {

class fake_strip : public wui_skin::tab_list_def {
public:
    explicit fake_strip(int max_count = 16) : max_(max_count) {}

    int add(wui_skin::tab_def* tab) override {
        if (static_cast<int>(tabs.size()) >= max_) {
            tab->set_id(-1);
            return -1;
        }
        const int id = tabs.empty() ? 0 : tabs.back().first + 1;
        tab->set_id(id);
        tabs.emplace_back(id, tab);
        tab->open(area);
        current_id_ = id;
        return id;
    }
    void close(int id) override {
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            if (tabs[i].first != id)
                continue;
            if (tabs.size() > 1)
                select(tabs[i == 0 ? 1 : i - 1].first);
            wui_skin::tab_def* tab = tabs[i].second;
            tabs.erase(tabs.begin() + i);
            closed.push_back(id);
            tab->close();
            return;
        }
    }
    void select(int id) override {
        for (auto& t : tabs)
            if (t.first == id) {
                current_id_ = id;
                t.second->shown(area);
            }
        for (auto& t : tabs)
            if (t.first != id)
                t.second->hidden();
    }
    void resize(const wui_skin::rect& r) {
        area = r;
        for (auto& t : tabs)
            if (t.first == current_id_)
                t.second->resized(r);
    }

    wui_skin::rect area{10, 60, 1110, 700};
    std::vector<std::pair<int, wui_skin::tab_def*>> tabs;
    std::vector<int> closed;

private:
    int max_;
};

struct slot_log {
    std::vector<std::string> events;
    std::function<void()> gone;  // what the slot runs when its plug leaves
};

class fake_slot : public wdra::view_slot {
public:
    explicit fake_slot(std::shared_ptr<slot_log> log) : log_(std::move(log)) {}
    void adopt(unsigned long plug_id) override { log_->events.push_back("adopt " + std::to_string(plug_id)); }
    void show() override { log_->events.push_back("show"); }
    void hide() override { log_->events.push_back("hide"); }
    void focus() override { log_->events.push_back("focus"); }
    void place(const wdra::tab_rect& r) override {
        log_->events.push_back("place " + std::to_string(r.width()) + "x" + std::to_string(r.height()));
    }
    void on_gone(std::function<void()> gone) override { log_->gone = std::move(gone); }

private:
    std::shared_ptr<slot_log> log_;
};

// Services that hand out made-up process ids and run deferred work on demand.
struct fake_world {
    struct start {
        std::string json;
        std::string password;
    };
    std::vector<start> starts;
    std::vector<std::shared_ptr<slot_log>> slots;
    std::vector<std::function<void()>> deferred;
    std::vector<std::chrono::milliseconds> gaps;
    int failures = 0;
    pid_t next_pid = 4000;
    bool fail_next = false;

    wdra::navi_services services() {
        wdra::navi_services s;
        s.start_view = [this](const std::string& json, const std::string& password) {
            starts.push_back({json, password});
            wdra::started_view v;
            if (fail_next)
                fail_next = false;
            else
                v.pid = next_pid++;
            return v;
        };
        s.make_slot = [this]() {
            slots.push_back(std::make_shared<slot_log>());
            return std::unique_ptr<wdra::view_slot>(new fake_slot(slots.back()));
        };
        s.defer = [this](std::chrono::milliseconds ms, std::function<void()> f) {
            gaps.push_back(ms);
            deferred.push_back(std::move(f));
        };
        s.start_failed = [this]() { ++failures; };
        s.send_timeout = std::chrono::milliseconds(200);
        return s;
    }

    // Runs the deferred work, including what it defers in turn.
    void run_deferred() {
        while (!deferred.empty()) {
            auto f = deferred.front();
            deferred.erase(deferred.begin());
            f();
        }
    }
};

}  // namespace corvel_test
