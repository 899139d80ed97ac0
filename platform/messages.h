#pragma once
// Window message numbers. The programs talk to each other with these numbers,
// so every program takes them from here and they never change.

#include <cstdint>

namespace platform {

// System messages (the classic window-message numbers).
constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_MOVE = 0x0003;
constexpr std::uint32_t WM_SIZE = 0x0005;
constexpr std::uint32_t WM_ACTIVATE = 0x0006;
constexpr std::uint32_t WM_SETTEXT = 0x000C;
constexpr std::uint32_t WM_PAINT = 0x000F;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
constexpr std::uint32_t WM_SHOWWINDOW = 0x0018;
constexpr std::uint32_t WM_COPYDATA = 0x004A;
constexpr std::uint32_t WM_SETICON = 0x0080;
constexpr std::uint32_t WM_NCMOUSEMOVE = 0x00A0;
constexpr std::uint32_t WM_KEYFIRST = 0x0100;
constexpr std::uint32_t WM_KEYLAST = 0x0109;
constexpr std::uint32_t WM_INITDIALOG = 0x0110;
constexpr std::uint32_t WM_COMMAND = 0x0111;
constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_SYSTIMER = 0x0118;  // caret blink; does not re-arm idle processing
constexpr std::uint32_t WM_MOUSEFIRST = 0x0200;
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_MOUSELAST = 0x020E;
constexpr std::uint32_t WM_HOTKEY = 0x0312;
constexpr std::uint32_t WM_FORWARDMSG = 0x037F;
constexpr std::uint32_t WM_USER = 0x0400;

// WM_SYSCOMMAND codes.
constexpr std::uint32_t SC_MINIMIZE = 0xF020;
constexpr std::uint32_t SC_MAXIMIZE = 0xF030;
constexpr std::uint32_t SC_CLOSE = 0xF060;
constexpr std::uint32_t SC_RESTORE = 0xF120;

// The product's own messages between and inside its programs.
constexpr std::uint32_t WM_MAIN_TRAY = 1126;               // tray icon notification to the main window
constexpr std::uint32_t WM_NAVI_SHOW = 1524;               // main program -> game window, posted
constexpr std::uint32_t WM_NAVI_HIDE = 1525;               // main program -> game window, posted
constexpr std::uint32_t WM_NAVI_TRIM_MEMORY = 1526;        // game window: trim the working set
constexpr std::uint32_t WM_MAIN_ACTIVATE = 1527;           // second main program -> main window, sent
constexpr std::uint32_t WM_NAVI_HIDE_DEEP = 1528;          // game window: hide
constexpr std::uint32_t WM_MAIN_OPEN_DEFAULT_TAB = 1529;   // main window to itself, wParam 1
constexpr std::uint32_t WM_MAIN_IPC_COMMAND = 1530;        // main window to itself: one queued command
constexpr std::uint32_t WM_NAVI_SET_ACTIVE = 2038;         // game window: active flag from wParam
constexpr std::uint32_t WM_UPGRADE_DONE = 2039;
constexpr std::uint32_t WM_UPGRADE_FAILED = 2040;
constexpr std::uint32_t WM_VERSION_CHECKED = 2041;
constexpr std::uint32_t WM_GAMEDATA_UPDATED = 2042;
constexpr std::uint32_t WM_NAVI_CREATED = 11035;           // game window -> main window, sent once
constexpr std::uint32_t WM_NAVI_NOTICE = 50000;            // game window's workers -> its window
constexpr std::uint32_t WM_NAVI_NET_READY = 50001;         // proxy or page control -> its window

// The alarm clock's private messages.
constexpr std::uint32_t WM_CLOCK_SORT_AND_SAVE = 0x0801;
constexpr std::uint32_t WM_CLOCK_STOP_RING = 0x0803;
constexpr std::uint32_t WM_CLOCK_REPLAY_RING = 0x0804;
constexpr std::uint32_t WM_CLOCK_SHOW_MAIN = 0x0840;

// The clock's answer to a game window's message of reminders (WM_COPYDATA), the sender's receipt.
constexpr std::int64_t CLOCK_RECEIPT_REFUSED = 0;  // not taken: nothing of it is kept (or not all of it)
constexpr std::int64_t CLOCK_RECEIPT_KEPT = 1;     // every reminder of it is in the clock's file
constexpr std::int64_t CLOCK_RECEIPT_HELD = 2;     // taken whole, but its file's save failed: the clock saves it later

}  // namespace platform
