/*
 * Keeps one chain per watched window or dialog in a process-wide map keyed by the target's
 * address. The first set_window_proc or add_filter for a target installs one dispatcher as its
 * handler. On each message the dispatcher looks the chain up by key, runs the filters newest first
 * and then the owner's handler. remove_filter drops the entry once no filter and no own handler
 * remain, while restore_window drops it and hands the own handler straight back to the target.
 * Tokens come from one counter shared by every target.
 */
#include "corvel/skin/window_chain.h"

#include <map>
#include <utility>
#include <vector>

namespace wui_skin {

// Goes to whichever pointer the target was built from, so a target made from a dialog sets the
// dialog's handler, not its host window's.
void message_target::set_handler(message_handler h) const {
  if (window_)
    window_->set_handler(std::move(h));
  else
    dialog_->set_handler(std::move(h));
}

// For a dialog this is its host, which can be null.
platform::gui::window* message_target::window() const { return window_ ? window_ : dialog_->host(); }

platform::window_handle message_target::handle() const { return window_ ? window_->handle() : dialog_->handle(); }

namespace {

// The target is kept so restore_windows can pass it back to restore_window.
struct chain {
  message_target target;
  message_handler own;
  std::vector<std::pair<int, message_filter>> filters;  // the last one sees a message first
};

std::map<const void*, chain>& chains() {
  static std::map<const void*, chain> all;
  return all;
}

// Pre-incremented before use, so the first token is 1 and 0 is never handed out.
int next_token = 0;

// The installed handler captures only the key and looks the chain up anew on every message. A
// chain erased later is then seen as absent, and the message goes unanswered (false).
chain& chain_of(const message_target& t) {
  auto it = chains().find(t.key());
  if (it != chains().end()) return it->second;
  chain& c = chains().emplace(t.key(), chain{t, nullptr, {}}).first->second;
  const void* key = t.key();
  t.set_handler([key](const platform::message& msg, int64_t& result) {
    auto found = chains().find(key);
    if (found == chains().end()) return false;
    // A filter may take itself or others out while it runs: walk a copy.
    auto filters = found->second.filters;
    auto own = found->second.own;
    // Reverse order makes the newest filter first: with tokens 1 and 2 added in that order, filter
    // 2 sees the message before filter 1.
    for (auto f = filters.rbegin(); f != filters.rend(); ++f)
      if (f->second(msg, result)) return true;
    return own ? own(msg, result) : false;
  });
  return c;
}

}  // namespace

void set_window_proc(const message_target& t, message_handler own) { chain_of(t).own = std::move(own); }

int add_filter(const message_target& t, message_filter f) {
  // Each call takes the next number, across all targets, e.g. 1 then 2 then 3.
  chain_of(t).filters.emplace_back(++next_token, std::move(f));
  return next_token;
}

void remove_filter(const message_target& t, int token) {
  auto it = chains().find(t.key());
  if (it == chains().end()) return;
  auto& fs = it->second.filters;
  for (auto f = fs.begin(); f != fs.end(); ++f)
    if (f->first == token) {
      fs.erase(f);
      break;
    }
  // Nothing left to run: forget the target, so a later object at the same address starts afresh.
  if (fs.empty() && !it->second.own) chains().erase(it);
}

void restore_window(const message_target& t) {
  auto it = chains().find(t.key());
  if (it == chains().end()) return;
  // Moved out before the erase, which destroys the chain; an empty own handler is handed on as it
  // is.
  message_handler own = std::move(it->second.own);
  chains().erase(it);
  t.set_handler(std::move(own));
}

void restore_windows() {
  while (!chains().empty()) restore_window(chains().begin()->second.target);
}

}  // namespace wui_skin
