#pragma once
// The notification-area icon. A daemon on Linux has no notification area, so the icon state is
// kept here for tests and, when standard error is a terminal, shown on one status line.
#include <array>
#include <cstdint>
#include <string>
#include <deque>

namespace kestrel {

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;
constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;
constexpr std::uint32_t WM_RBUTTONDOWN = 516;

struct NotifyIconData {
    std::uint32_t cbSize = 0;
    std::uintptr_t hWnd = 0;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    std::uint32_t uCallbackMessage = 0;
    std::string hIcon;  // icon resource name
    std::array<char, 64> szTip{};

    void SetTip(const std::string& tip);
    std::string Tip() const;
};

class TrayIcon {
public:
    // Whether the status line is drawn; on by default only when standard error is a terminal.
    explicit TrayIcon(bool statusLine);

    bool Shell_NotifyIcon(std::uint32_t message, const NotifyIconData& data);

    bool Shown() const { return shown_; }
    const NotifyIconData& Current() const { return data_; }
    // Clears the status line so other output can take the terminal's line, and draws it again after.
    void HideStatus() const;
    void ShowStatus() const
    {
        if (shown_)
            drawStatus();
    }
    // The latest icon names set, oldest first (bounded), for tests of the activity light.
    const std::deque<std::string>& IconHistory() const { return history_; }

private:
    void drawStatus() const;

    bool statusLine_;
    bool shown_ = false;
    NotifyIconData data_;
    std::deque<std::string> history_;
};

}  // namespace kestrel
