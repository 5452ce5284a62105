/*
 * Keeps the icon state and mirrors it on one terminal line. Shell_NotifyIcon changes the state,
 * drawStatus decides from statusLine_, hidden_ and shown_ what to write, and put writes it and
 * arms the redraw timer when only part was taken. Without a status line there is no writer, so
 * writes stand behind a check of statusLine_.
 */
#include "platform/TrayIcon.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kestrel {

void NotifyIconData::SetTip(const std::string& tip)
{
    szTip.fill('\0');
    // At most 63 bytes are copied, so the 64-byte field keeps a closing zero; a longer tip is cut.
    std::memcpy(szTip.data(), tip.data(), std::min(tip.size(), szTip.size() - 1));
}

std::string NotifyIconData::Tip() const
{
    return std::string(szTip.data(), ::strnlen(szTip.data(), szTip.size()));
}

TrayIcon::TrayIcon(bool statusLine, EventLoop* loop) : statusLine_(statusLine && ::isatty(2) != 0)
{
    if (!statusLine_)
        return;
    out_ = std::make_unique<NonBlockingWriter>(2);
    ShareScreenWith(this);
    if (loop != nullptr) {
        redraw_ = std::make_unique<Timer>(*loop, RedrawMs, false);
        redraw_->OnTimer = [this] {
            // Disarmed first because drawStatus may return without writing; put arms it again
            // after another partial write.
            redraw_->SetEnabled(false);
            drawStatus();
        };
    }
}

TrayIcon::~TrayIcon()
{
    if (ScreenSharedWith() == this)
        ShareScreenWith(nullptr);
}

bool TrayIcon::Shell_NotifyIcon(std::uint32_t message, const NotifyIconData& data)
{
    switch (message) {
    case NIM_ADD:
        shown_ = true;
        data_ = data;
        break;
    case NIM_MODIFY:
        if (!shown_)
            return false;
        data_ = data;
        break;
    case NIM_DELETE:
        if (!shown_)
            return false;
        shown_ = false;
        break;
    default:
        return false;
    }
    if (message != NIM_DELETE) {
        history_.push_back(data_.hIcon);
        if (history_.size() > 64)
            history_.pop_front();
    }
    drawStatus();
    return true;
}

void TrayIcon::HideStatus()
{
    // The hide is counted even while no icon is shown, so that its later show balances it.
    if (!statusLine_ || hidden_++ > 0 || !shown_)
        return;
    if (redraw_)
        redraw_->SetEnabled(false);
    put("\r\033[K");
}

void TrayIcon::ShowStatus()
{
    // After two hides the first show only lowers the count to 1; the second draws.
    if (hidden_ == 0 || --hidden_ > 0)
        return;
    if (shown_)
        drawStatus();
}

void TrayIcon::StepAside() noexcept
{
    try {
        HideStatus();
    } catch (...) {
        // A line not cleared is mended by the next drawing.
    }
}

void TrayIcon::ComeBack() noexcept
{
    try {
        ShowStatus();
    } catch (...) {
    }
}

void TrayIcon::EndStatus()
{
    if (!statusLine_)
        return;
    if (redraw_)
        redraw_->SetEnabled(false);
    // A hidden line was already cleared and needs no new-line.
    if (shown_ && hidden_ == 0)
        out_->Write("\n");
    statusLine_ = false;
    if (ScreenSharedWith() == this)
        ShareScreenWith(nullptr);
}

void TrayIcon::drawStatus()
{
    if (!statusLine_ || hidden_ > 0)
        return;
    if (!shown_) {
        put("\r\033[K");
        return;
    }
    const bool active = data_.hIcon != "KESTREL";
    put(std::string("\r\033[K[") + (active ? "*" : " ") + "] " + data_.Tip());
}

void TrayIcon::put(const std::string& text)
{
    const long taken = out_->Write(text);
    // A negative result is not retried: 10 of 30 bytes taken arms the timer, -1 disarms it.
    if (redraw_)
        redraw_->SetEnabled(taken >= 0 && static_cast<std::size_t>(taken) < text.size());
}

}  // namespace kestrel
