#include "platform/TrayIcon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kestrel {

void NotifyIconData::SetTip(const std::string& tip)
{
    szTip.fill('\0');
    std::memcpy(szTip.data(), tip.data(), std::min(tip.size(), szTip.size() - 1));
}

std::string NotifyIconData::Tip() const
{
    return std::string(szTip.data(), ::strnlen(szTip.data(), szTip.size()));
}

TrayIcon::TrayIcon(bool statusLine) : statusLine_(statusLine) {}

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

void TrayIcon::HideStatus() const
{
    if (!statusLine_ || !shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void TrayIcon::drawStatus() const
{
    if (!statusLine_)
        return;
    if (!shown_) {
        std::fputs("\r\033[K", stderr);
    } else {
        const bool active = data_.hIcon != "KESTREL";
        std::fprintf(stderr, "\r\033[K[%s] %s", active ? "*" : " ", data_.Tip().c_str());
    }
    std::fflush(stderr);
}

}  // namespace kestrel
