#pragma once
// Two circuit ends wired as the circuit table wires them, on the manual clock, and the helpers that
// build their stations' frames and read what they sent.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agw/LinkFixture.h"
#include "smart/CircuitEnd.h"
#include "support/FrameText.h"
#include "support/StationFrames.h"

namespace kestrel::test {

// The control byte after the address field, or -1 when the frame has none.
inline int ControlOf(std::string_view raw)
{
    for (std::size_t at = 1; at + 7 <= raw.size(); at += 7)
        if ((static_cast<std::uint8_t>(raw[at + 6]) & 0x01) != 0)
            return at + 7 < raw.size() ? static_cast<std::uint8_t>(raw[at + 7]) : -1;
    return -1;
}

// Two virtual TNCs wired as the circuit table wires them: "a" faces the calling station N0A and
// sends on port 1, "b" faces the called station N0B and sends on port 2, each stores the I-frames
// it accepts at the other. Both are active and connected, with everything logged at level 5.
class VirtualTnc : public LinkFixture {
public:  // table rows act on the fixture too
    VirtualTnc()
    {
        Connect("N0DIG");
        configure(a, "N0A", 1, "N0B>N0A");
        configure(b, "N0B", 2, "N0A>N0B");
        CircuitEnd::Pair(a, b);
        a.StartConnected();
        b.StartConnected();
        ClearLog();
    }

    // Active, with its call, port and template, in the state it was made in.
    void configure(CircuitEnd& end, const char* call, int port, const char* templateText)
    {
        end.Log().Debug = "YES";
        end.Log().Trace = 5;
        end.Log().LogFileName = capture.FileName();
        end.SetCall(call);
        end.SetPort(port);
        SetTemplate(end, RawFrame(templateText, 0x00));
        end.SetActive(true);
    }

    // An end configured like "a" that nothing has started: still in the state it was created in.
    CircuitEnd& Unstarted()
    {
        if (!unstarted) {
            unstarted = std::make_unique<CircuitEnd>(loop, sender);
            configure(*unstarted, "N0A", 1, "N0B>N0A");
        }
        return *unstarted;
    }

    void ClearLog() { Logger::Truncate(capture.FileName()); }

    static void SetTemplate(CircuitEnd& end, const std::string& raw) { end.SetTemplate(ax25::DecodeFrame(raw)); }
    // A raw frame of the end's station, decoded as the link hands it on.
    static bool Post(CircuitEnd& end, const std::string& raw) { return end.Post(ax25::DecodeFrame(raw)); }

    // What station N0A sends to a, and N0B to b; I and UI frames carry "hi".
    bool FromA(std::uint8_t control, Dir dir = Dir::Command) { return FromA(a, control, dir); }
    bool FromA(CircuitEnd& end, std::uint8_t control, Dir dir = Dir::Command)
    {
        return Post(end, stationFrame("N0A>N0B", control, dir));
    }
    bool FromB(std::uint8_t control, Dir dir = Dir::Command) { return Post(b, stationFrame("N0B>N0A", control, dir)); }

    static std::string stationFrame(std::string header, std::uint8_t control, Dir dir)
    {
        const bool info = (control & 0x01) == 0 || (control & 0xEF) == 0x03;
        return Frame(info ? header + ":hi" : header, control, dir);
    }

    // The raw frames the link sent, as "port:control" in hex, blank-separated.
    std::string SentControls()
    {
        std::string out;
        for (const AgwWire& message : Sent()) {
            if (message.kind != 'K')
                continue;
            if (!out.empty())
                out += ' ';
            const int control = ControlOf(message.data);
            out += std::to_string(message.portByte + 1) + ":" +
                   (control < 0 ? std::string("--") : Hex(std::string(1, static_cast<char>(control))));
        }
        return out;
    }

    std::vector<std::string> SentData()
    {
        std::vector<std::string> frames;
        for (const AgwWire& message : Sent())
            if (message.kind == 'K')
                frames.push_back(message.data);
        return frames;
    }

    std::vector<std::string> Lines() const { return LoggedStarting("{VL2TNC} "); }

    // The link, unless a test makes sending fail.
    struct LinkSender : FrameSender {
        explicit LinkSender(EngineLink& link) : link(link) {}
        void SendFrame(int port, std::string_view frame) override
        {
            if (fail)
                throw std::runtime_error("sending failed");
            link.SendFrame(port, frame);
        }
        const std::string& LinkCall() const override { return link.LinkCall(); }
        EngineLink& link;
        bool fail = false;
    };

    LinkSender sender{*link};
    CircuitEnd a{loop, sender};
    CircuitEnd b{loop, sender};
    std::unique_ptr<CircuitEnd> unstarted;
};

class Queued : public VirtualTnc {
protected:
    static std::string Numbered(int ns) { return Frame("N0A>N0B:f" + std::to_string(ns), IControl(ns)); }

    // Frames 0..count-1 from N0A, stored into b as a hands them over; forgets what went out.
    void StoreInB(int count)
    {
        for (int ns = 0; ns < count; ++ns)
            ASSERT_TRUE(b.Store(ns, Numbered(ns)));
        Sent();
        ClearLog();
    }

    std::vector<std::string> SentTexts()
    {
        std::vector<std::string> texts;
        for (const std::string& data : SentData())
            texts.push_back(FrameText(data));
        return texts;
    }
};

}  // namespace kestrel::test
