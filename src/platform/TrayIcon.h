#pragma once
// The notification-area icon. A daemon on Linux has no notification area, so the icon state is
// kept here for tests and, when standard error is a terminal, shown on one status line: "[*] tip",
// the mark lit while the activity light is. The line is the terminal's last: it is cleared ("\r",
// ESC [K) before any other output takes the terminal (the view's batches, every one-off write to
// a terminal: it is the screen's sharer) and drawn again after, so it is never glued onto other
// text nor other text onto it. It is drawn without waiting (NonBlockingWriter): a terminal stopped
// by ^S or full holds nothing up. Every drawing begins by clearing the line, so one the terminal
// took only in part is mended by the next; with a loop given, a drawing not taken whole is tried
// again until it is.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/NonBlockingWriter.h"
#include "platform/Timer.h"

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

class TrayIcon final : private ScreenSharer {
public:
    // How soon a drawing the terminal did not take whole is tried again.
    static constexpr int RedrawMs = 200;

    // Whether the status line is wanted; it is drawn only while standard error is a terminal.
    explicit TrayIcon(bool statusLine, EventLoop* loop = nullptr);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    bool Shell_NotifyIcon(std::uint32_t message, const NotifyIconData& data);

    bool Shown() const { return shown_; }
    const NotifyIconData& Current() const { return data_; }
    // Clears the status line so other output can take the terminal's line, and draws it again
    // after; in between, the icon's changes are kept and not drawn. They nest: the line comes back
    // when each hide has had its show.
    void HideStatus();
    void ShowStatus();
    // The node ends: a line still shown stays as drawn last, ended by a new-line (a removed icon's
    // was cleared already); nothing is drawn any more.
    void EndStatus();
    bool StatusDrawn() const { return statusLine_; }
    // The latest icon names set, oldest first (bounded), for tests of the activity light.
    const std::deque<std::string>& IconHistory() const { return history_; }

private:
    void StepAside() noexcept override;
    void ComeBack() noexcept override;
    void drawStatus();
    // Writes one drawing; one not taken whole is owed and redrawn later.
    void put(const std::string& text);

    bool statusLine_;
    bool shown_ = false;
    // Hides not yet followed by their show.
    int hidden_ = 0;
    std::unique_ptr<NonBlockingWriter> out_;
    std::unique_ptr<Timer> redraw_;
    NotifyIconData data_;
    std::deque<std::string> history_;
};

}  // namespace kestrel
