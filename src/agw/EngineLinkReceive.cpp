#include "agw/EngineLink.h"

#include "text/Hex.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

bool oneOf(const std::string& text, std::initializer_list<std::string_view> choices)
{
    for (std::string_view choice : choices)
        if (text == choice)
            return true;
    return false;
}

// The station's call in a connection text: the fifth word, up to the end of its line.
std::string callInText(std::string text)
{
    for (int word = 0; word < 4; ++word)
        NextWord(text);
    return NextToken(text, '\r');
}

}  // namespace

void EngineLink::Decode(const agw::Header& received, std::string_view data)
{
    const char kind = received.kind;
    // A raw frame needs neither the calls nor a copy of the header: this runs for every frame heard.
    if (kind == 'K') {
        try {
            log_.PutLog(3, "{L2} Decode KISS Port(", received.port, ") Kind[", kind, "] Len(", data.size(),
                   ") + RAW AX.25 Frame");
        } catch (...) {
            log_.PutLog(1, "{L2} Exception on Module TL2.Decode (Initial)");
            return;
        }
        decodeRawFrame(received, data);
        return;
    }
    // Every other kind is rare beside raw frames, and its readers take a string.
    decodeMessage(received, std::string(data));
}

void EngineLink::decodeMessage(const agw::Header& received, const std::string& data)
{
    const char kind = received.kind;
    agw::Header header = received;
    try {
        std::uint8_t level = 3;
        switch (kind) {
        case 'H':
        case 'G':
        case 'g':
            level = 5;
            break;
        case 'I':
        case 'U':
        case 'S':
        case 'T':
            level = 4;
            break;
        default:
            break;
        }
        if (log_.Logs(level)) {
            log_.PutLog(level, "{L2} Decode Args Port(" + std::to_string(header.port) + ") Kind[" + kind + "] {" +
                              ByteToHex(header.pid) + "} <" + header.from + "> <" + header.to + "> Len(" +
                              std::to_string(data.size()) + ") + DATA");
        }
        if (kind == 'I' || kind == 'S' || kind == 'T') {
            log_.PutLog(3, std::string("AGWMessage <") + kind + ">");
            log_.DumpHex(5, data);
        }
        header.from = UpperCase(header.from);
        header.to = UpperCase(header.to);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (Initial)");
        return;
    }

    switch (kind) {
    case 'H':
        decodeHeard(header, data);
        break;
    case 'g':
        decodeParameters(header, data);
        break;
    case 'G':
        decodePortList(data);
        break;
    case 'R':
        decodeVersion(data);
        break;
    case 'X':
        decodeRegister(header, data, true);
        break;
    case 'x':
        decodeRegister(header, data, false);
        break;
    case 'C':
        decodeConnect(header, data);
        break;
    case 'd':
        decodeDisconnect(header, data);
        break;
    case 'D':
        decodeData(header, data);
        break;
    case 'U':
        decodeMonitorUI(header, data);
        break;
    case 'I':
    case 'S':
    case 'T':
        decodeMonitor(header, data);
        break;
    default:
        break;
    }
}

void EngineLink::decodeRawFrame(const agw::Header& header, std::string_view data)
{
    try {
        log_.PutLog(5, "AGW Message <K>");
        log_.DumpHex(5, data);
        // The engine's leading byte, then the destination and the source address.
        constexpr std::size_t sourceAt = 1 + HeardList::AddressSize;
        if (header.port >= 1 && header.port <= MaxPorts && data.size() >= sourceAt + HeardList::AddressSize)
            Ports[header.port - 1].stations.Hear(data.substr(sourceAt, HeardList::AddressSize),
                                                 readAtMs_);
        FOnRawFrame(*this, header.port, data);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameK)");
    }
}

void EngineLink::decodeHeard(const agw::Header& header, const std::string& data)
{
    try {
        // Any answer counts, an empty slot too: from now on the engine's list is the port's.
        if (header.port >= 1 && header.port <= MaxPorts)
            Ports[header.port - 1].heardAnswered = true;
        std::string from = header.from;
        if (!NextWord(from).empty())
            ParseHeard(header.port, data);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameH)");
    }
}

void EngineLink::decodeParameters(const agw::Header& header, const std::string& data)
{
    try {
        ParseParam(header.port, data);
        if (FOnParameter) {
            fired("FOnParameter");
            FOnParameter(*this);
        }
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (Frameg)");
    }
}

void EngineLink::decodePortList(const std::string& data)
{
    try {
        ParsePort(data);
        if (FOnPort) {
            fired("FOnPort");
            FOnPort(*this);
        }
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameG)");
    }
}

void EngineLink::decodeVersion(const std::string& data)
{
    try {
        if (data.size() < 8)
            return;
        auto byte = [&data](std::size_t at) { return static_cast<int>(static_cast<std::uint8_t>(data[at])); };
        VersionMajor = byte(0) + 256 * byte(1);
        VersionMinor = byte(4) + 256 * byte(5);
        if (FOnVersion) {
            fired("FOnVersion");
            FOnVersion(*this, VersionMajor, VersionMinor);
        }
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameR)");
    }
}

void EngineLink::decodeRegister(const agw::Header& header, const std::string& data, bool answerToRegister)
{
    try {
        if (answerToRegister) {
            if (!data.empty() && data[0] == 1)
                Registered = true;
            FOnRegister(*this, header.from, data);
        } else {
            FOnUnRegister(*this, header.from, data);
        }
    } catch (...) {
        log_.PutLog(1, answerToRegister ? "{L2} Exception on Module TL2.Decode (FrameX)"
                                   : "{L2} Exception on Module TL2.Decode (Framex)");
    }
}

void EngineLink::decodeConnect(const agw::Header& header, std::string data)
{
    try {
        // Each event takes the next line off the data, so a second event sees the line after the first.
        auto rule = [&](const char* shown, LineEvent& side, const char* sideName) {
            const std::string call = callInText(data);
            if (links_.Report({header.port, UpperCase(call)}))
                forgottenLinks_.Add();
            log_.PutLog(4, std::string(shown) + data);
            if (side) {
                fired(sideName);
                const std::string line = NextToken(data, '\r');
                side(*this, header.port, call, line);
            }
            if (FOnConnect) {
                const std::string line = NextToken(data, '\r');
                FOnConnect(*this, header.port, call, line);
            }
        };
        if (contains(data, "CONNECTED To"))
            rule("{L2} Connect (his) String->", FOnHisConnect, "FOnHisConnect");
        if (contains(data, "CONNECTED With"))
            rule("{L2} Connect (my) String->", FOnMyConnect, "FOnMyConnect");
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameC)");
    }
}

void EngineLink::decodeDisconnect(const agw::Header& header, std::string data)
{
    try {
        if (!contains(data, "DISCONNECTED"))
            return;
        std::string call;
        LineEvent* side = nullptr;
        const char* sideName = nullptr;
        if (contains(data, "RETRYOUT")) {
            log_.PutLog(4, "{L2} Disconnect (retryout) String->" + data);
            call = callInText(data);
            side = &FOnRetryOut;
            sideName = "FOnRetryOut";
        } else if (contains(data, "From")) {
            log_.PutLog(4, "{L2} Disconnect (his) String->" + data);
            call = callInText(data);
            log_.DumpHex(4, call);
            side = &FOnHisDisconnect;
            sideName = "FOnHisDisconnect";
        } else if (contains(data, "With")) {
            log_.PutLog(4, "{L2} Disconnect (my) String->" + data);
            call = header.to;  // from and to change places on the node's own link
            side = &FOnMyDisconnect;
            sideName = "FOnMyDisconnect";
        } else {
            return;
        }
        links_.Forget({header.port, UpperCase(call)});
        if (*side) {
            fired(sideName);
            const std::string line = NextToken(data, '\r');
            (*side)(*this, header.port, call, line);
        }
        if (FOnDisconnect) {
            const std::string line = NextToken(data, '\r');
            FOnDisconnect(*this, header.port, call, line);
        }
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (Framed)");
    }
}

void EngineLink::decodeData(const agw::Header& header, const std::string& data)
{
    try {
        if (!FOnData)
            return;
        log_.PutLog(4, "{L2} About to convert cPid <FOnData>");
        log_.DumpHex(4, std::string(1, static_cast<char>(header.pid)));
        fired("FOnData");
        FOnData(*this, header.port, header.from, header.to, header.pid, data);
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameD)");
        log_.PutLog(1, "{L2} szFrom=" + header.from + " szTo=" + header.to + " Data=" + data);
    }
}

void EngineLink::decodeMonitorUI(const agw::Header& header, const std::string& data)
{
    try {
        ax25::MonitorHeader monitored;
        try {
            ax25::GetHeader(log_, data, monitored);
        } catch (...) {
            log_.PutLog(1, "{L2} Exception on Module TL2.Decode.FrameU(GetHeader)");
            return;
        }
        std::uint8_t pid = 0;
        try {
            pid = static_cast<std::uint8_t>(HexToByte(monitored.pid));
        } catch (...) {
            log_.PutLog(1, "{L2} Exception on Module TL2.Decode.FrameU(bPid<-)");
            return;
        }
        if (!FOnDataUI)
            return;
        try {
            fired("FOnDataUI");
            FOnDataUI(*this, header.port, monitored.from, monitored.to, pid, monitored.info);
        } catch (...) {
            log_.PutLog(1, "{L2} Exception on Module TL2.Decode.FrameU(OnDataUI Event)");
        }
    } catch (...) {
        log_.PutLog(1, "{L2} Exception on Module TL2.Decode (FrameU)");
    }
}

void EngineLink::decodeMonitor(const agw::Header& header, const std::string& data)
{
    const char kind = header.kind;
    try {
        ax25::MonitorHeader m;
        ax25::GetHeader(log_, data, m);
        const bool iFlag = contains(MonitorFlags, "I");
        const bool sFlag = contains(MonitorFlags, "S");
        auto fireI = [&] {
            if (!FOnIFrame)
                return;
            fired("FOnIFrame");
            FOnIFrame(*this, header.port, m.from, m.to, m.via, m.type, m.pid, m.nr, m.ns, m.length, m.info);
        };
        auto fireS = [&](int nr) {
            if (!FOnSFrame)
                return;
            fired("FOnSFrame");
            FOnSFrame(*this, header.port, header.from, header.to, m.via, m.type, nr);
        };
        if (kind == 'I') {
            if (m.type == "I" && iFlag)
                fireI();
        } else if (kind == 'S') {
            if (oneOf(m.type, {"RR", "UA", "REJ", "DM", "DISC", "SABM"}) && sFlag)
                fireS(m.nr);
        } else {
            if (m.type == "I" && iFlag) {
                fireI();
                return;
            }
            if (m.type == "UI" && contains(MonitorFlags, "U") && FOnUIFrame) {
                fired("FOnUIFrame");
                FOnUIFrame(*this, header.port, m.from, m.to, m.via, m.type, m.pid, m.length, m.info);
            }
            if (oneOf(m.type, {"RR", "RNR", "REJ"}) && sFlag)
                fireS(m.nr);
            else if (oneOf(m.type, {"SABM", "UA", "DISC", "DM"}) && contains(MonitorFlags, "C"))
                fireS(0);
        }
    } catch (...) {
        log_.PutLog(1, std::string("{L2} Exception on Module TL2.Decode (FrameTSI) Kind{") + kind + "}");
    }
}

}  // namespace kestrel
