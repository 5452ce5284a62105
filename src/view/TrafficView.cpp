#include "view/TrafficView.h"

#include <ctime>
#include <utility>

#include "ax25/FrameText.h"

namespace kestrel {

namespace {

// The status column: "heard" and "sent" are padded to line up the frames after them.
constexpr std::size_t StatusWidth = 8;

// The reason a refused frame's line shows; a reason this view does not know gets a plain word.
const char* reasonText(DigiDecision::Reason reason)
{
    using Reason = DigiDecision::Reason;
    switch (reason) {
    case Reason::HopsUsedUp:
        return "hops used up";
    case Reason::AliasDenied:
        return "alias on deny list";
    case Reason::NotUI:
        return "UI frames only";
    case Reason::NotAllowed:
        return "not on allow list";
    case Reason::Denied:
        return "deny list";
    case Reason::WrongPort:
        return "wrong port";
    case Reason::Duplicate:
        return "duplicate";
    case Reason::OwnFrame:
        return "own frame";
    default:
        return "refused";
    }
}

}  // namespace

std::string ViewTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32];
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "0000-00-00 00:00:00";
    return text;
}

TrafficView::TrafficView(Output output) : TimeText(ViewTimeText), output_(std::move(output)) {}

void TrafficView::Stop()
{
    on_ = false;
    heardWaits_ = false;
    std::string().swap(heardFrame_);
}

std::string TrafficView::FrameText(std::string_view frame)
{
    // The engine's leading byte (port and KISS command) is no part of the AX.25 frame.
    const std::string_view ax25 = frame.empty() ? frame : frame.substr(1);
    std::string text = ax25::FrameToText(ax25);
    // A frame without information shows its type ("<SABM>", "<RR>") instead of its control byte.
    const std::size_t control = text.rfind(" <ctl ");
    if (control != std::string::npos && text.find(':') == std::string::npos) {
        const std::string detailed = ax25::FrameToDetailedText(ax25);
        const std::size_t type = detailed.find(':');
        if (type != std::string::npos && type + 1 < detailed.size())
            text.replace(control + 1, std::string::npos, detailed, type + 1);
    }
    if (text.size() > MaxFrameText) {
        text.resize(MaxFrameText);
        text += "...";
    }
    return text;
}

std::string TrafficView::StatusText(const DigiDecision& decision)
{
    using Verdict = DigiDecision::Verdict;
    switch (decision.verdict) {
    case Verdict::Repeat:
        return "heard";
    case Verdict::Tunnelled:
        return "tunnelled";
    case Verdict::NotRepeated:
    case Verdict::WrongPort:
        break;
    }
    // A next hop that is no call of this node's listeners: the frame is not for this node.
    if (decision.reason == DigiDecision::Reason::NoListener)
        return "heard";
    return std::string("not repeated (") + reasonText(decision.reason) + ")";
}

void TrafficView::Heard(int port, std::string_view frame)
{
    if (!on_)
        return;
    try {
        writeHeard();
        heardPort_ = port;
        heardFrame_.assign(frame);
        heardWaits_ = true;
        decided_ = false;
    } catch (...) {
        heardWaits_ = false;
    }
}

void TrafficView::OnDecision(int, const DigiDecision& decision)
{
    if (!on_ || !heardWaits_)
        return;
    decision_ = decision;
    decided_ = true;
}

void TrafficView::HeardDone()
{
    if (on_)
        writeHeard();
}

void TrafficView::OnFrameSent(int port, std::string_view frame)
{
    if (!on_)
        return;
    writeHeard();
    writeFrame(port, "sent", frame);
}

void TrafficView::Engine(std::string_view text)
{
    if (!on_)
        return;
    try {
        write(TimeText() + " " + ax25::EscapeBytes(text));
    } catch (...) {
        // The view shows what it can; it never stops the node.
    }
}

void TrafficView::writeHeard()
{
    if (!heardWaits_)
        return;
    heardWaits_ = false;
    try {
        writeFrame(heardPort_, decided_ ? StatusText(decision_) : "heard", heardFrame_);
    } catch (...) {
    }
}

void TrafficView::writeFrame(int port, std::string_view status, std::string_view frame)
{
    try {
        std::string line = TimeText() + " [" + std::to_string(port) + "] ";
        line += status;
        line.append(status.size() < StatusWidth ? StatusWidth - status.size() : 1, ' ');
        line += FrameText(frame);
        write(line);
    } catch (...) {
    }
}

void TrafficView::OutputHasRoom()
{
    if (!on_)
        return;
    try {
        writeDropped();
    } catch (...) {
    }
}

bool TrafficView::writeDropped()
{
    if (dropped_ == 0)
        return true;
    if (!output_(TimeText() + " " + std::to_string(dropped_) + " lines not shown: standard output not read"))
        return false;
    dropped_ = 0;
    return true;
}

void TrafficView::write(const std::string& line)
{
    if (!writeDropped()) {
        ++dropped_;
        return;
    }
    if (!output_(line))
        ++dropped_;
}

}  // namespace kestrel
