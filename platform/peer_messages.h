#pragma once
// Messages between the platform's e2e tests and their peer program.

#include "platform/messages.h"

namespace platform {

constexpr std::uint32_t peer_ready = WM_USER + 100;      // peer -> test: wparam its window, lparam a detail
constexpr std::uint32_t peer_echo = WM_USER + 101;       // posted; the peer posts peer_echo_back with the same values
constexpr std::uint32_t peer_echo_back = WM_USER + 102;
constexpr std::uint32_t peer_add = WM_USER + 103;        // sent; answers wparam + lparam
constexpr std::uint32_t peer_ask_back = WM_USER + 104;   // sent; the peer sends peer_add(wparam, 1) back, answers 10 times that
constexpr std::uint32_t peer_hang = WM_USER + 105;       // sent; the peer never answers
constexpr std::uint32_t peer_tell_secret = WM_USER + 106;  // sent; the peer sends its inherited secret back as copy data kind 7
constexpr std::uint32_t peer_measure = WM_USER + 107;    // sent; answers the CPU milliseconds the peer used in the next second

}  // namespace platform
