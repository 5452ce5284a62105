/*
 * Decodes one engine message per table row and compares the result, written out as a single line
 * of text, with the line expected. Each row supplies header fields and data; DecodeMessage turns
 * them into an EngineMessage variant, Described renders whichever alternative it holds, and shown
 * makes control bytes readable on the way. Because the whole rendering is compared, a wrong
 * alternative and a wrong field both show up as a text difference. A separate test compares
 * addresses instead of text, since a copied text would render just the same.
 */
#include "agw/EngineMessages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/FrameText.h"

namespace kestrel::agw {
namespace {

using namespace std::string_literals;

// Control bytes as \r, \0 or \xNN, so a case shows exactly what a text holds.
std::string shown(std::string_view text)
{
    // The printable range kept as it stands is 0x20 to 0x7E. Carriage return and zero are tested
    // first because the hex branch would take them as well and print \x0D and \x00.
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\0') {
            out += "\\0";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char hex[8];
            // The cast to unsigned char matters where char is signed: 0xD5 would otherwise be
            // widened to a negative int and print as FFFFFFD5. With it the result is four
            // characters and a zero, which fit in the eight bytes of hex.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    // The bars mark both ends, so an empty text reads || and leading or trailing blanks stay
    // visible in a failed comparison.
    return "|" + out + "|";
}

// One line per decoded message: its kind and every field it carries.
struct Described {
    // Called through std::visit, which compiles only when each alternative of EngineMessage is
    // accepted by some overload here. A new message kind therefore needs its own overload before
    // these tests build.
    std::string operator()(const RawFrame& m) const
    {
        std::string text = "RawFrame " + std::to_string(m.port) + " " + std::to_string(m.frame.Size()) + " bytes";
        // Addresses and kind are asked for only once the frame is known to be valid. The size is
        // printed either way, so "abc" gives "3 bytes not AX.25" and empty data gives "0 bytes not
        // AX.25".
        if (m.frame.Valid())
            text += " " + m.frame.Source().Text() + ">" + m.frame.Destination().Text() + " " +
                    ax25::KindText(m.frame.Kind());
        else
            text += " not AX.25";
        return text;
    }
    std::string operator()(const HeardEntry& m) const
    {
        // The named flag follows the header's from field, not the text: a from of three blanks
        // gives "unnamed" even though the text is "empty slot".
        return "HeardEntry " + std::to_string(m.port) + (m.named ? " named " : " unnamed ") + shown(m.text);
    }
    std::string operator()(const PortParameters& m) const
    {
        return "PortParameters " + std::to_string(m.port) + " " + shown(m.data);
    }
    std::string operator()(const PortList& m) const { return "PortList " + shown(m.data); }
    std::string operator()(const Version& m) const
    {
        // Both numbers come from the data, low byte first: D5 07 is 0x07D5, or 2005, and 7F 00 is
        // 127. Seven bytes are too few and decode to Ignored, so this overload is not reached for
        // them.
        return "Version " + std::to_string(m.major) + "." + std::to_string(m.minor);
    }
    std::string operator()(const RegisterAnswer& m) const
    {
        // Only a first data byte of 1 reads as registered in the table; 0, 2 and empty data all
        // read as refused. The raw data is printed too, so those three refusals remain distinct.
        return "RegisterAnswer " + m.call + (m.registered ? " registered " : " refused ") + shown(m.data);
    }
    std::string operator()(const UnregisterAnswer& m) const
    {
        return "UnregisterAnswer " + m.call + " " + shown(m.data);
    }
    std::string operator()(const Connected& m) const
    {
        std::string text = "Connected " + std::to_string(m.port);
        // Only the first m.reports entries are read. With a count of zero the line ends after the
        // port, which is what a connect message with neither phrase expects.
        for (int at = 0; at < m.reports; ++at) {
            const ConnectReport& report = m.report[static_cast<std::size_t>(at)];
            text += std::string(report.his ? "; his " : "; my ") + report.call + " line " + shown(report.line) +
                    " text " + shown(report.text);
        }
        return text;
    }
    std::string operator()(const Disconnected& m) const
    {
        // Whatever is neither RetryOut nor His prints as "my", so a further value of Way would
        // need its own branch to be told apart.
        const char* way = m.way == Disconnected::Way::RetryOut ? " retryout "
                          : m.way == Disconnected::Way::His    ? " his "
                                                               : " my ";
        return "Disconnected " + std::to_string(m.port) + way + m.call + " line " + shown(m.line) + " text " +
               shown(m.text);
    }
    std::string operator()(const StationData& m) const
    {
        // The pid is written in decimal, so a header pid of 0xF0 appears as pid240.
        return "StationData " + std::to_string(m.port) + " " + m.from + ">" + m.to + " pid" + std::to_string(m.pid) +
               " " + shown(m.data);
    }
    std::string operator()(const Outstanding& m) const
    {
        // The count is a four-byte number, low byte first: 03 01 00 01 is 3 + 256 + 16777216 =
        // 16777475.
        return "Outstanding " + std::to_string(m.port) + " " + m.from + ">" + m.to + " " + std::to_string(m.frames);
    }
    std::string operator()(const MonitorText& m) const
    {
        // Starting from a std::string makes + append the kind as a letter; a bare literal plus a
        // char would be pointer arithmetic.
        return std::string("MonitorText ") + m.kind + " " + std::to_string(m.port) +
               (m.hasPort ? " port " : " no port ") + shown(m.text);
    }
    std::string operator()(const Ignored&) const { return "Ignored"; }
};

// One row of the table: the first fields after the name fill the header, data is what follows it
// on the wire, and decoded is the line Described must produce.
struct MessageCase {
    const char* name;
    char kind;
    int port;
    std::uint8_t pid;
    const char* from;
    const char* to;
    // Held as std::string because many rows contain zero bytes. Such rows use the s suffix or an
    // explicit length; a plain literal would be cut at its first zero, turning the eight version
    // bytes into two.
    std::string data;
    std::string decoded;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MessageCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* out)
{
    *out << c.name;
}

class DecodeMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DecodeMessageTest, ReadsWhatTheMessageSays)
{
    const MessageCase& c = GetParam();
    Header header;
    header.kind = c.kind;
    header.port = c.port;
    header.pid = c.pid;
    header.from = c.from;
    header.to = c.to;
    // Taken from the data, so header and data agree in each row, the short ones included: those
    // test too little data for the kind, not a wrong announcement.
    header.length = c.data.size();
    EXPECT_EQ(std::visit(Described{}, DecodeMessage(header, c.data)), c.decoded);
}

// Used by the table and again by the view test, where it has to outlive the decoded message
// because the frame points into it.
const std::string uiFrame = test::RawFrame("N0CALL>APRS,WIDE1-1:hi");

// Rows that look alike differ in one deciding detail. In a connect text, "To" gives a his report
// and "With" a my report, and the match is case-sensitive: "connected to" yields no report, yet
// still a Connected message. A disconnect without its word, or without From, With or RETRYOUT
// after it, becomes Ignored instead. The line of a report stops before the first \r, while its
// text keeps everything, a closing zero included. For monitor text, an empty text or a blank port
// column means no port, but "garbage" without a colon still counts as having one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DecodeMessageTest,
    ::testing::Values(
        MessageCase{"RawFrame", 'K', 2, 0, "", "", uiFrame, "RawFrame 2 26 bytes N0CALL>APRS UI"},
        MessageCase{"RawFrameNotAX25", 'K', 1, 0, "", "", "abc", "RawFrame 1 3 bytes not AX.25"},
        MessageCase{"EmptyRawFrame", 'K', 1, 0, "", "", "", "RawFrame 1 0 bytes not AX.25"},
        MessageCase{"HeardEntry", 'H', 1, 0, "N1CALL", "", "N1CALL 12:00\0"s, "HeardEntry 1 named |N1CALL 12:00\\0|"},
        MessageCase{"HeardEntryBlankFrom", 'H', 1, 0, "   ", "", "empty slot", "HeardEntry 1 unnamed |empty slot|"},
        MessageCase{"HeardEntryNoFrom", 'H', 3, 0, "", "", "", "HeardEntry 3 unnamed ||"},
        MessageCase{"PortParameters", 'g', 2, 0, "", "", "\x00\x01\x19"s, "PortParameters 2 |\\0\\x01\\x19|"},
        MessageCase{"PortList", 'G', 1, 0, "", "", "1;Port1 radio;\0"s, "PortList |1;Port1 radio;\\0|"},
        MessageCase{"Version", 'R', 1, 0, "", "", "\xd5\x07\0\0\x7f\0\0\0"s, "Version 2005.127"},
        MessageCase{"VersionHighBytes", 'R', 1, 0, "", "", "\x01\x02\0\0\x03\x04\0\0"s, "Version 513.1027"},
        MessageCase{"ShortVersion", 'R', 1, 0, "", "", "\xd5\x07\0\0\x7f\0\0"s, "Ignored"},
        MessageCase{"Registered", 'X', 1, 0, "n0call", "", "\x01", "RegisterAnswer N0CALL registered |\\x01|"},
        MessageCase{"RegistrationRefused", 'X', 1, 0, "N0CALL", "", "\0"s, "RegisterAnswer N0CALL refused |\\0|"},
        MessageCase{"RegistrationWithoutData", 'X', 1, 0, "N0CALL", "", "", "RegisterAnswer N0CALL refused ||"},
        MessageCase{"RegistrationAnswerTwo", 'X', 1, 0, "N0CALL", "", "\x02", "RegisterAnswer N0CALL refused |\\x02|"},
        MessageCase{"Unregistered", 'x', 1, 0, "n0call", "", "\x01", "UnregisterAnswer N0CALL |\\x01|"},
        MessageCase{"StationConnected", 'C', 2, 0, "USER-1", "N0CALL", "*** CONNECTED To Station USER-1\r\0"s,
                    "Connected 2; his USER-1 line |*** CONNECTED To Station USER-1| text "
                    "|*** CONNECTED To Station USER-1\\r\\0|"},
        MessageCase{"OwnLinkConnected", 'C', 1, 0, "N0CALL", "USER-2", "*** CONNECTED With Station USER-2\rnext\r",
                    "Connected 1; my USER-2 line |*** CONNECTED With Station USER-2| text "
                    "|*** CONNECTED With Station USER-2\\rnext\\r|"},
        // The second report reads what the first left: its call and line come from the second line.
        MessageCase{"TwoReports", 'C', 1, 0, "USER-1", "N0CALL",
                    "*** CONNECTED To Station USER-1\r*** CONNECTED With Station USER-2\r",
                    "Connected 1; his USER-1 line |*** CONNECTED To Station USER-1| text "
                    "|*** CONNECTED To Station USER-1\\r*** CONNECTED With Station USER-2\\r|"
                    "; my USER-2 line |*** CONNECTED With Station USER-2| text "
                    "|*** CONNECTED With Station USER-2\\r|"},
        MessageCase{"ConnectWithoutEitherPhrase", 'C', 1, 0, "USER-1", "N0CALL", "*** connected to Station USER-1\r",
                    "Connected 1"},
        MessageCase{"DisconnectedFrom", 'd', 1, 0, "USER-1", "N0CALL", "*** DISCONNECTED From Station USER-1\rsecond\r",
                    "Disconnected 1 his USER-1 line |*** DISCONNECTED From Station USER-1| text "
                    "|*** DISCONNECTED From Station USER-1\\rsecond\\r|"},
        MessageCase{"RetryOutWinsOverWith", 'd', 1, 0, "N0CALL", "USER-1", "*** DISCONNECTED RETRYOUT With USER-1\r",
                    "Disconnected 1 retryout USER-1 line |*** DISCONNECTED RETRYOUT With USER-1| text "
                    "|*** DISCONNECTED RETRYOUT With USER-1\\r|"},
        // From and to change places on the node's own link: the station is the header's to call.
        MessageCase{"DisconnectedWith", 'd', 2, 0, "N0CALL", "user-1", "*** DISCONNECTED With Station USER-9\r",
                    "Disconnected 2 my USER-1 line |*** DISCONNECTED With Station USER-9| text "
                    "|*** DISCONNECTED With Station USER-9\\r|"},
        MessageCase{"NoDisconnectedWord", 'd', 1, 0, "USER-1", "N0CALL", "*** RETRYOUT From Station USER-1\r",
                    "Ignored"},
        MessageCase{"DisconnectedAlone", 'd', 1, 0, "USER-1", "N0CALL", "*** DISCONNECTED Station USER-1\r", "Ignored"},
        MessageCase{"StationData", 'D', 1, 0xF0, "user-1", "n0call", "bye\r",
                    "StationData 1 USER-1>N0CALL pid240 |bye\\r|"},
        MessageCase{"OutstandingNone", 'Y', 1, 0, "user-1", "n0call", std::string(4, '\0'),
                    "Outstanding 1 USER-1>N0CALL 0"},
        // Little-endian, all four bytes; what follows them is not read.
        MessageCase{"OutstandingMany", 'Y', 0, 0, "N0CALL", "USER-1", std::string("\x03\x01\x00\x01\x09", 5),
                    "Outstanding 0 N0CALL>USER-1 16777475"},
        MessageCase{"OutstandingShort", 'Y', 1, 0, "USER-1", "N0CALL", std::string(3, '\x01'), "Ignored"},
        MessageCase{"MonitorUnproto", 'U', 1, 0, "", "", " 1:Fm A To B <UI pid=F0 Len=2 >[..]\rhi\r",
                    "MonitorText U 1 port | 1:Fm A To B <UI pid=F0 Len=2 >[..]\\rhi\\r|"},
        MessageCase{"MonitorInformation", 'I', 2, 0, "", "", " 2:Fm A To B <I R1 S2 pid=F0 Len=2 >[..]\rok\r",
                    "MonitorText I 2 port | 2:Fm A To B <I R1 S2 pid=F0 Len=2 >[..]\\rok\\r|"},
        MessageCase{"MonitorSupervisory", 'S', 1, 0, "", "", " 1:Fm A To B <RR R3 >[..]\r",
                    "MonitorText S 1 port | 1:Fm A To B <RR R3 >[..]\\r|"},
        MessageCase{"MonitorOwn", 'T', 1, 0, "", "", " 1:Fm A To B <SABM P>[..]\r",
                    "MonitorText T 1 port | 1:Fm A To B <SABM P>[..]\\r|"},
        MessageCase{"MonitorEmpty", 'U', 1, 0, "", "", "", "MonitorText U 1 no port ||"},
        MessageCase{"MonitorBlankPort", 'I', 1, 0, "", "", "   :Fm A To B <UA>",
                    "MonitorText I 1 no port |   :Fm A To B <UA>|"},
        MessageCase{"MonitorNoColon", 'S', 1, 0, "", "", "garbage", "MonitorText S 1 port |garbage|"},
        MessageCase{"UnknownKind", 'Q', 1, 0, "A", "B", "x", "Ignored"},
        MessageCase{"RequestKindFromTheEngine", 'm', 1, 0, "", "", "", "Ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is copied: what a message carries lies in the data given.
TEST(DecodeMessage, TextsAndFramesAreViewsIntoTheData)
{
    Header header;
    header.kind = 'K';
    header.port = 1;
    const EngineMessage frame = DecodeMessage(header, uiFrame);
    // This has to be an ASSERT: std::get throws std::bad_variant_access when the variant holds
    // another alternative, which would hide the clearer failure.
    ASSERT_TRUE(std::holds_alternative<RawFrame>(frame));
    EXPECT_EQ(std::get<RawFrame>(frame).frame.Bytes().data(), uiFrame.data());

    header.kind = 'D';
    // A named string, since the decoded message refers to these bytes; a temporary passed to
    // DecodeMessage would be gone before the address is compared.
    const std::string data = "hello\r";
    const EngineMessage station = DecodeMessage(header, data);
    ASSERT_TRUE(std::holds_alternative<StationData>(station));
    EXPECT_EQ(std::get<StationData>(station).data.data(), data.data());
}

}  // namespace
}  // namespace kestrel::agw
