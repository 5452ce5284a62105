/*
 * Turns the frames a node hears and sends, and news of the engine connection, into text lines and
 * offers each line to the outputs that are still on. A heard frame is held back first: Heard
 * stores it, OnDecision adds the verdict, and writeHeard writes the line at HeardDone or ahead of
 * the next sent frame, so cause stands before effect. Lines are built in the shared buffer line_,
 * one at a time, and write hands the finished one round. Errors while a line is built or written
 * are swallowed, so the view loses a line rather than disturbing its caller.
 */
#include "view/TrafficView.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>

#include "agw/ViaBlock.h"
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
    // NoListener never reaches this table: appendStatus writes such a frame as "heard" before it
    // asks for a reason.
    default:
        return "refused";
    }
}

}  // namespace

std::string ViewTimeText()
{
    std::string text;
    AppendViewTime(text);
    return text;
}

void AppendViewTime(std::string& out)
{
    // Formatted once a second: every line of a busy second shares it.
    static std::time_t shown = -1;
    // Holds 19 characters and the closing null; the zero date has the same width, so the append
    // below can take a fixed 19 whichever text is in place.
    static char text[20] = "0000-00-00 00:00:00";
    const std::time_t now = std::time(nullptr);
    if (now != shown) {
        std::tm local{};
        char made[32];
        // A year of more than four digits makes strftime return something other than 19, and the
        // zero date is shown instead of a cut one.
        if (localtime_r(&now, &local) != nullptr && std::strftime(made, sizeof made, "%Y-%m-%d %H:%M:%S", &local) == 19)
            std::copy_n(made, 19, text);
        else
            std::copy_n("0000-00-00 00:00:00", 19, text);
        shown = now;
    }
    out.append(text, 19);
}

TrafficView::TrafficView(Output output)
{
    sinks_.push_back({std::move(output)});
}

// The number returned is an index into sinks_. Entries are switched off but not removed, so a
// number stays good for the life of the view.
std::size_t TrafficView::AddOutput(Output output)
{
    sinks_.push_back({std::move(output)});
    // Also wakes a view that had gone off because its last output stopped.
    on_ = true;
    return sinks_.size() - 1;
}

void TrafficView::Stop(std::size_t output)
{
    if (output < sinks_.size())
        sinks_[output].on = false;
    // The last output going off runs the full Stop, which drops a heard frame still waiting as
    // well.
    if (std::none_of(sinks_.begin(), sinks_.end(), [](const Sink& sink) { return sink.on; }))
        Stop();
}

void TrafficView::appendTime(std::string& out) const
{
    if (TimeText)
        out += TimeText();
    else
        AppendViewTime(out);
}

void TrafficView::Stop()
{
    for (Sink& sink : sinks_)
        sink.on = false;
    on_ = false;
    heardWaits_ = false;
    // Swapping with a temporary gives the buffer's memory back; clear() would keep it.
    std::string().swap(heardFrame_);
}

std::string TrafficView::FrameText(std::string_view frame)
{
    std::string text;
    appendFrameText(text, frame);
    return text;
}

void TrafficView::appendFrameText(std::string& out, std::string_view frame)
{
    // The engine's leading byte (port and KISS command) is no part of the AX.25 frame.
    const std::string_view ax25 = frame.empty() ? frame : frame.substr(1);
    // out may already hold the time, port and status, so the length limit counts from here and not
    // from the line's beginning.
    const std::size_t start = out.size();
    ax25::AppendMonitorText(out, ax25);
    cutFrameText(out, start);
}

void TrafficView::cutFrameText(std::string& out, std::size_t start)
{
    // The dots come on top of the limit: a text of 1500 characters ends up as 1024 plus 3, while
    // one of exactly 1024 is left whole.
    if (out.size() - start > MaxFrameText) {
        out.resize(start + MaxFrameText);
        out += "...";
    }
}

void TrafficView::appendMessageText(std::string& out, char kind, const std::string& from, const std::string& to,
                                    std::string_view data)
{
    // The notation of the frame the engine makes of it; an I-frame's, as a UI frame's, is SRC>DST:info.
    const std::size_t start = out.size();
    ax25::AppendEscaped(out, from);
    out += '>';
    ax25::AppendEscaped(out, to);
    // A 'V' message's data begins with its via calls. AppendViaCalls writes them to out and
    // returns how many bytes they took, so that only the information text is left for the part
    // after the colon.
    if (kind == 'V')
        data.remove_prefix(agw::AppendViaCalls(out, data));
    out += ':';
    ax25::AppendEscaped(out, data);
    cutFrameText(out, start);
}

std::string TrafficView::StatusText(const DigiDecision& decision)
{
    std::string text;
    appendStatus(text, decision);
    return text;
}

void TrafficView::appendStatus(std::string& out, const DigiDecision& decision)
{
    using Verdict = DigiDecision::Verdict;
    switch (decision.verdict) {
    case Verdict::Repeat:
        out += "heard";
        return;
    case Verdict::Tunnelled:
        out += "tunnelled";
        return;
    case Verdict::NotRepeated:
    case Verdict::WrongPort:
        break;
    }
    // A next hop that is no call of this node's listeners: the frame is not for this node.
    if (decision.reason == DigiDecision::Reason::NoListener) {
        out += "heard";
        return;
    }
    out += "not repeated (";
    out += reasonText(decision.reason);
    out += ')';
}

void TrafficView::Heard(int port, std::string_view frame)
{
    if (!on_)
        return;
    try {
        // A frame still waiting is written first, since storing the new one would overwrite it.
        writeHeard();
        heardPort_ = port;
        heardFrame_.assign(frame);
        heardWaits_ = true;
        // Without this the new frame could be shown with the verdict of the one before.
        decided_ = false;
    } catch (...) {
        // If the copy failed, heardFrame_ is not the frame that was heard, so nothing is left
        // waiting.
        heardWaits_ = false;
    }
}

void TrafficView::OnDecision(int, const DigiDecision& decision)
{
    // A decision that comes after the frame's line has gone out is ignored. Of several that come
    // in time, the last one counts.
    if (!on_ || !heardWaits_)
        return;
    decision_ = decision;
    decided_ = true;
}

void TrafficView::HeardDone()
{
    // Writes nothing when a sent frame has already pushed the heard line out.
    if (on_)
        writeHeard();
}

void TrafficView::OnFrameSent(int port, std::string_view frame)
{
    if (!on_)
        return;
    writeHeard();
    writeFrame(port, "sent", nullptr, frame);
}

void TrafficView::OnMessageSent(int port, char kind, const std::string& from, const std::string& to,
                                std::string_view data)
{
    if (!on_)
        return;
    writeHeard();
    writeMessage(port, "sent", kind, from, to, data);
}

void TrafficView::OnNoSuchPort(int port, char kind, const std::string& from, const std::string& to,
                               std::string_view data)
{
    if (!on_)
        return;
    writeHeard();
    try {
        std::string status = "not sent (the engine has no port " + std::to_string(port) + ")";
        writeMessage(port, status, kind, from, to, data);
    } catch (...) {
    }
}

// A heard frame still waiting is not written first here; its line follows this one.
void TrafficView::Engine(std::string_view text)
{
    if (!on_)
        return;
    try {
        line_.clear();
        appendTime(line_);
        line_ += ' ';
        ax25::AppendEscaped(line_, text);
        write(line_);
    } catch (...) {
        // The view shows what it can; it never stops the node.
    }
}

void TrafficView::writeHeard()
{
    if (!heardWaits_)
        return;
    // Cleared before the write, so a frame is tried once only, even if writing it fails.
    heardWaits_ = false;
    try {
        writeFrame(heardPort_, "heard", decided_ ? &decision_ : nullptr, heardFrame_);
    } catch (...) {
    }
}

void TrafficView::beginFrameLine(int port, std::string_view status, const DigiDecision* decision)
{
    // One line buffer kept from line to line: a line costs no allocation once it has the room.
    line_.clear();
    appendTime(line_);
    line_ += " [";
    // Room for the longest 32-bit number, "-2147483648" with 11 characters, so to_chars cannot run
    // out of space.
    char digits[12];
    line_.append(digits, std::to_chars(digits, digits + sizeof digits, port).ptr);
    line_ += "] ";
    const std::size_t statusAt = line_.size();
    if (decision != nullptr)
        appendStatus(line_, *decision);
    else
        line_ += status;
    const std::size_t width = line_.size() - statusAt;
    // "heard" is 5 wide and gets 3 blanks, "sent" gets 4. A status that fills the column or
    // overruns it, such as "tunnelled" with 9, still gets one blank to part it from the frame.
    line_.append(width < StatusWidth ? StatusWidth - width : 1, ' ');
}

void TrafficView::writeFrame(int port, std::string_view status, const DigiDecision* decision, std::string_view frame)
{
    try {
        beginFrameLine(port, status, decision);
        appendFrameText(line_, frame);
        write(line_);
    } catch (...) {
    }
}

void TrafficView::writeMessage(int port, std::string_view status, char kind, const std::string& from,
                               const std::string& to, std::string_view data)
{
    // A 'K' message carries a whole raw frame, leading byte included, so from and to are not used:
    // the calls are read from the frame itself.
    if (kind == 'K') {
        writeFrame(port, status, nullptr, data);
        return;
    }
    try {
        beginFrameLine(port, status, nullptr);
        appendMessageText(line_, kind, from, to, data);
        write(line_);
    } catch (...) {
    }
}

void TrafficView::OutputHasRoom(std::size_t output)
{
    if (!on_ || output >= sinks_.size() || !sinks_[output].on)
        return;
    try {
        writeDropped(sinks_[output]);
    } catch (...) {
    }
}

bool TrafficView::writeDropped(Sink& sink)
{
    if (sink.dropped == 0)
        return true;
    // A buffer of its own is needed: write calls this while line_ holds the line still to be sent,
    // and building the count there would destroy it.
    std::string line;
    appendTime(line);
    line += ' ' + std::to_string(sink.dropped) + " lines not shown: standard output not read";
    if (!sink.output(line))
        return false;
    // Reset only once the output has taken the count; a refused count is kept and told later with
    // whatever was added since.
    sink.dropped = 0;
    return true;
}

void TrafficView::write(const std::string& line)
{
    for (Sink& sink : sinks_) {
        if (!sink.on)
            continue;
        // The count of missing lines goes ahead of the line, so the gap shows where it happened.
        // If the count is refused, the line is not offered and joins it: 3 missing become 4. If
        // the count is taken but the line is not, counting starts again at 1.
        if (!writeDropped(sink) || !sink.output(line))
            ++sink.dropped;
    }
}

}  // namespace kestrel
