#pragma once
// TrafficView: what the node hears and sends, one line per frame in the monitor notation, and how
// the engine connection fares, for the operator who watches standard output, and for the record
// of the air a service keeps in a file (TrafficLog). KESTREL.LOG is not touched. Lines:
//   2026-12-18 15:40:01 [1] heard   N0CALL>APRS,WIDE2-1:hello
//   2026-12-18 15:40:01 [2] sent    N0CALL>APRS,N0NODE*:hello
//   2026-12-18 15:40:01 [1] not repeated (deny list) N0CALL>APRS,RELAY:hello
//   2026-12-18 15:40:01 [1] sent    N0NODE>BEACON,WIDE1-1:the node's beacon
//   2026-12-18 15:40:01 [1] sent    N0NODE>N0CALL:a console reply
//   2026-12-18 15:40:01 [2] not sent (the engine has no port 2) N0CALL>APRS,RELAY*:hello
//   2026-12-18 15:40:05 cannot reach the engine at 127.0.0.1:8000: Connection refused; next try in 4 s
// A heard frame's line waits for the policy's decision on it, so it says why the frame was not
// repeated; the lines of what it made the node send follow it. Every line goes to each output the
// view has; each output counts the lines it refused on its own, and one that has failed for good is
// left out while the others go on. Nothing is built while the view is off.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agw/Receivers.h"
#include "digi/DigiPolicy.h"
#include "digi/RepeaterStages.h"

namespace kestrel {

class TrafficView : public DecisionObserver, public SentFrameObserver {
public:
    // Takes one line (without its new-line); false when the line could not be taken.
    using Output = std::function<bool(std::string_view)>;

    // The longest frame text shown; a longer one is cut and ends in "...".
    static constexpr std::size_t MaxFrameText = 1024;

    explicit TrafficView(Output output);

    // Another output the lines go to as well; its number, for Stop and OutputHasRoom (the first is 0).
    std::size_t AddOutput(Output output);

    // While any output takes lines.
    bool On() const { return on_; }
    // For good: that output is gone; the view is off once none is left.
    void Stop(std::size_t output);
    void Stop();

    // A raw frame heard on a port (the engine's leading byte first). Its line is written by
    // HeardDone, or before the first frame sent on its account.
    void Heard(int port, std::string_view frame);
    // The policy's decision on the frame heard last.
    void OnDecision(int port, const DigiDecision& decision) override;
    void HeardDone();
    // A raw frame written to the engine (the engine's leading byte first).
    void OnFrameSent(int port, std::string_view frame) override;
    // A message the engine builds the frame of: the node's beacon, a console reply.
    void OnMessageSent(int port, char kind, const std::string& from, const std::string& to,
                       std::string_view data) override;
    void OnNoSuchPort(int port, char kind, const std::string& from, const std::string& to,
                      std::string_view data) override;
    // A line about the engine connection, or what the configuration lacks.
    void Engine(std::string_view text);
    // The output takes lines again after refusing some: their count is told now, not only in
    // front of the next line.
    void OutputHasRoom(std::size_t output = 0);

    // The time stamp of each line; when not set, the local date and time (AppendViewTime).
    std::function<std::string()> TimeText;

    // The monitor text of a raw frame, as the view shows it.
    static std::string FrameText(std::string_view frame);
    // How a heard frame's line names what became of it.
    static std::string StatusText(const DigiDecision& decision);

private:
    void writeHeard();
    // The frame's line; its status is the decision's when there is one.
    void writeFrame(int port, std::string_view status, const DigiDecision* decision, std::string_view frame);
    // The line of a message sent or not (a raw frame's data is the frame).
    void writeMessage(int port, std::string_view status, char kind, const std::string& from, const std::string& to,
                      std::string_view data);
    // The time, the port and the status, padded: what each frame's line begins with.
    void beginFrameLine(int port, std::string_view status, const DigiDecision* decision);
    // A message's monitor text, SRC>DST[,VIA...]:text, cut as a frame's text is.
    static void appendMessageText(std::string& out, char kind, const std::string& from, const std::string& to,
                                  std::string_view data);
    static void cutFrameText(std::string& out, std::size_t start);
    void write(const std::string& line);
    void appendTime(std::string& out) const;
    static void appendFrameText(std::string& out, std::string_view frame);
    static void appendStatus(std::string& out, const DigiDecision& decision);
    struct Sink {
        Output output;
        bool on = true;
        // Lines the output refused since it last took one.
        long dropped = 0;
    };
    // The count of the lines refused, when there are any; false when the output refused it too.
    bool writeDropped(Sink& sink);

    std::vector<Sink> sinks_;
    bool on_ = true;
    bool heardWaits_ = false;
    int heardPort_ = 0;
    std::string heardFrame_;
    bool decided_ = false;
    DigiDecision decision_;
    // The line being built, its room kept from line to line.
    std::string line_;
};

// The local date and time as "2026-12-18 15:40:01"; appended, formatted once a second.
std::string ViewTimeText();
void AppendViewTime(std::string& out);

// The view's place on a heard frame's way, in front of the digipeater: the frame's line waits
// for the decision the digipeater's walk asks for, and is written once the walk is over.
class HeardFrames final : public FrameHandler {
public:
    HeardFrames(TrafficView& view, FrameHandler& next) : view_(view), next_(next) {}

    void OnFrame(int port, const ax25::FrameView& frame) override
    {
        view_.Heard(port, frame.Bytes());
        next_.OnFrame(port, frame);
        view_.HeardDone();
    }

private:
    TrafficView& view_;
    FrameHandler& next_;
};

}  // namespace kestrel
