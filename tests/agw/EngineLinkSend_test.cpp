/*
 * Checks what the link writes to the engine and what it holds back. Tests connect a link over a
 * test socket, call its sending methods, and read the bytes back as parsed messages through
 * Sent(). The first part covers headers, splitting and length limits; then come the connection and
 * link checks, where data and disconnects need a link the engine has reported. The last part
 * bounds the links remembered and the bytes waiting, with losses counted and logged once a second.
 * Order matters in these tests: connect, report a station, clear what is already written or
 * logged, then send.
 */
#include "agw/EngineLink.h"

#include <string>

#include "agw/LinkFixture.h"

namespace kestrel {
namespace {

using test::LinkFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EngineLinkSend : public LinkFixture {};

// One call on the link and the single message it must produce. portByte is the value in the
// header, one less than the port given to the call.
struct SentCase {
    const char* name;
    std::function<void(EngineLink&)> send;
    char kind;
    int portByte;
    std::uint8_t pid;
    const char* from;
    const char* to;
    std::string data;
};

class EngineLinkSentHeaders : public LinkFixture, public ::testing::WithParamInterface<SentCase> {};

// Every kind the node writes, each header checked byte for byte.
TEST_P(EngineLinkSentHeaders, AreFilledAsTheEngineExpects)
{
    const SentCase& c = GetParam();
    // The data and disconnect rows need this link: port byte 1 is port 2, the port those rows send
    // to.
    Connect("N0CALL-7");
    StationConnects("USER-1", 1);
    c.send(*link);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Comparing hex texts makes a failure show which header bytes differ, zero bytes included.
    EXPECT_EQ(test::Hex(sent[0].header),
              test::Hex(test::AgwHeader(c.kind, c.portByte, c.data.size(), c.from, c.to, c.pid)));
    EXPECT_EQ(sent[0].data, c.data);
}

// The length is given because the first byte is zero and would otherwise end the string at once.
const std::string rawFrame("\0\x82\xA0\xA4\xA6@@\xE0\x9C`\x86\x82\x98\x98\x61\x03\xF0hi", 19);

// The port list request is written with port 0 and still carries byte 0, so 0 and 1 both end up as
// byte 0. Calls longer than ten characters are cut: ABCDEFGHIJKL goes out as ABCDEFGHIJ. Raw
// frames carry no calls and pid 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EngineLinkSentHeaders,
    ::testing::Values(
        SentCase{"Register", [](EngineLink& l) { l.RegisterCall("N0CALL-7"); }, 'X', 0, 0, "N0CALL-7", "", ""},
        SentCase{"UnRegister", [](EngineLink& l) { l.UnregisterCall("N0CALL-7"); }, 'x', 0, 0, "N0CALL-7", "", ""},
        SentCase{"PortList", [](EngineLink& l) { l.Write(0, 0, 'G', "", "", ""); }, 'G', 0, 0, "", "", ""},
        SentCase{"RawKissPort1", [](EngineLink& l) { l.SendFrame(1, rawFrame); }, 'K', 0, 0, "", "", rawFrame},
        SentCase{"RawKissPort3", [](EngineLink& l) { l.SendFrame(3, rawFrame); }, 'K', 2, 0, "", "", rawFrame},
        SentCase{"Data", [](EngineLink& l) { l.SendData(2, 0xF0, "USER-1", "Hello\r"); }, 'D', 1, 0xF0, "N0CALL-7",
                 "USER-1", "Hello\r"},
        SentCase{"Disconnect", [](EngineLink& l) { l.Disconnect(2, "USER-1"); }, 'd', 1, 0, "N0CALL-7", "USER-1", ""},
        SentCase{"BeaconM", [](EngineLink& l) { l.Write(4, 0xF0, 'M', "N0CALL-7", "BEACON", "text"); }, 'M', 3, 0xF0,
                 "N0CALL-7", "BEACON", "text"},
        SentCase{"BeaconV", [](EngineLink& l) { l.Write(1, 0xF0, 'V', "N0CALL-7", "ID", std::string("\x01WI", 3)); },
                 'V', 0, 0xF0, "N0CALL-7", "ID", std::string("\x01WI", 3)},
        SentCase{"UnprotoM", [](EngineLink& l) { l.SendUnproto(4, 0xF0, "N0CALL-7", "BEACON", "text"); }, 'M', 3, 0xF0,
                 "N0CALL-7", "BEACON", "text"},
        SentCase{"UnprotoV",
                 [](EngineLink& l) { l.SendUnprotoVia(1, 0xF0, "N0CALL-7", "ID", std::string("\x01WI", 3)); }, 'V', 0,
                 0xF0, "N0CALL-7", "ID", std::string("\x01WI", 3)},
        SentCase{"LongCallsCutToTen", [](EngineLink& l) { l.Write(1, 0, 'M', "ABCDEFGHIJKL", "0123456789AB", ""); },
                 'M', 0, 0, "ABCDEFGHIJ", "0123456789", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// 600 bytes make 255 + 255 + 90. The letters repeat every 26 bytes, so the second message starts
// with v and the joined data would differ if two parts changed places. The pid and both calls have
// to be repeated in the header of each part.
TEST_F(EngineLinkSend, LongDataGoesOutIn255ByteMessages)
{
    Connect();
    StationConnects("USER-1");
    std::string data;
    for (int i = 0; i < 600; ++i)
        data += static_cast<char>('a' + i % 26);
    link->SendData(1, 0xF0, "USER-1", data);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].announced, 255u);
    EXPECT_EQ(sent[1].announced, 255u);
    EXPECT_EQ(sent[2].announced, 90u);
    EXPECT_EQ(sent[0].data + sent[1].data + sent[2].data, data);
    for (const auto& m : sent) {
        EXPECT_EQ(m.kind, 'D');
        EXPECT_EQ(m.pid, 0xF0);
        EXPECT_EQ(m.from, "N0CALL");
        EXPECT_EQ(m.to, "USER-1");
    }
}

// Header and data go to the socket in one write: 300 bytes give one of 36 + 255 and one of 36 +
// 45.
TEST_F(EngineLinkSend, EachChunkIsOneSocketWrite)
{
    Connect();
    link->Write(1, 0, 'M', "N0CALL", "ID", std::string(300, 'x'));
    ASSERT_EQ(socket->Writes.size(), 2u);
    EXPECT_EQ(socket->Writes[0].size(), 36u + 255u);
    EXPECT_EQ(socket->Writes[1].size(), 36u + 45u);
}

// Raw frames are not split, as a frame cut in two would reach the engine as two frames. The length
// stands low byte first: 600 is 2 * 256 + 88, so byte 28 is 88 and byte 29 is 2.
TEST_F(EngineLinkSend, RawFrameOfSixHundredBytesGoesAsOneMessage)
{
    Connect();
    link->SendFrame(1, std::string(600, 'k'));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0].header[28]), 88);
    EXPECT_EQ(static_cast<unsigned char>(sent[0].header[29]), 2);
    EXPECT_EQ(sent[0].data.size(), 600u);
}

struct RawLength {
    std::size_t length;
    bool written;
};

class EngineLinkRawFrameLimit : public LinkFixture, public ::testing::WithParamInterface<RawLength> {};

// A frame is either written or refused with its error line, and the two must exclude each other.
TEST_P(EngineLinkRawFrameLimit, NoMessageCarriesMoreThan2048Bytes)
{
    Connect();
    link->SendFrame(1, std::string(GetParam().length, 'k'));
    EXPECT_EQ(Sent().size(), GetParam().written ? 1u : 0u);
    EXPECT_EQ(WasLogged("{L2} ERROR Frame of " + std::to_string(GetParam().length) +
                        " bytes is too long for AGWPE, discarded"),
              !GetParam().written);
}

// 2048 and 2049 mark the two sides of the limit. 65536 has zeros in its low two length bytes, so a
// check on those alone would take it for an empty frame.
INSTANTIATE_TEST_SUITE_P(Lengths, EngineLinkRawFrameLimit,
                         ::testing::Values(RawLength{2048, true}, RawLength{2049, false}, RawLength{65536, false}),
                         [](const auto& info) { return "Length" + std::to_string(info.param.length); });

// The limit belongs to the K message itself, so calling Write directly does not get around it;
// Write reports the refusal by returning false.
TEST_F(EngineLinkSend, RawFrameLimitAlsoHoldsForWrite)
{
    Connect();
    EXPECT_FALSE(link->Write(1, 0, 'K', "", "", std::string(3000, 'k')));
    EXPECT_THAT(Sent(), IsEmpty());
}

// 3000 bytes need twelve messages: eleven of 255 make 2805, and the last carries 195. The limit
// for raw frames does not apply here.
TEST_F(EngineLinkSend, LongDataOfOtherKindsIsSplitNotRefused)
{
    Connect();
    link->Write(1, 0xF0, 'M', "N0CALL", "ID", std::string(3000, 'm'));
    const auto sent = Sent();
    EXPECT_EQ(sent.size(), 12u);
    for (const auto& m : sent)
        EXPECT_LE(m.data.size(), 255u);
}

// Connecting after the refused write shows that the message was dropped: had it been kept, it
// would go out now.
TEST_F(EngineLinkSend, WithoutConnectionNothingIsSentOrQueued)
{
    EXPECT_FALSE(link->Write(1, 0, 'M', "N0CALL", "ID", "hi"));
    EXPECT_THAT(Logged(), ElementsAre("{L2} L2 Frame not sent because there is no TCP/IP connection with AGWPE"));
    Connect();
    EXPECT_THAT(Sent(), IsEmpty());
}

// Without a connection every message is refused the same way, whatever its kind: the link
// checks are about what a running engine accepts.
struct UnconnectedCase {
    const char* name;
    std::function<void(EngineLink&)> send;
};

class EngineLinkUnconnected : public LinkFixture, public ::testing::WithParamInterface<UnconnectedCase> {};

TEST_P(EngineLinkUnconnected, LogsOnlyTheMissingConnection)
{
    // Gives the link its own call without connecting; the log is cleared afterwards so that the
    // checks see the send alone.
    link->SetCallSign("N0CALL");
    Logger::Truncate(capture.FileName());
    GetParam().send(*link);
    // The missing connection has to be checked first. Otherwise the rows to USER-1 would complain
    // of an unknown link and the 3000-byte frame of its length.
    EXPECT_THAT(LoggedStarting("{L2} ERROR"), IsEmpty());
    EXPECT_TRUE(WasLogged("{L2} L2 Frame not sent because there is no TCP/IP connection with AGWPE"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EngineLinkUnconnected,
    ::testing::Values(UnconnectedCase{"SendData", [](EngineLink& l) { l.SendData(1, 0xF0, "USER-1", "hi"); }},
                      UnconnectedCase{"Disconnect", [](EngineLink& l) { l.Disconnect(1, "USER-1"); }},
                      UnconnectedCase{"WriteData",
                                      [](EngineLink& l) { l.Write(1, 0xF0, 'D', "N0CALL", "USER-1", "hi"); }},
                      UnconnectedCase{"LongRawFrame", [](EngineLink& l) { l.SendFrame(1, std::string(3000, 'k')); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty call is turned down before anything is written, although the connection is there.
TEST_F(EngineLinkSend, RegistrationNeedsACall)
{
    Connect();
    EXPECT_FALSE(link->RegisterCall(""));
    EXPECT_FALSE(link->UnregisterCall(""));
    EXPECT_THAT(Sent(), IsEmpty());
}

// The result says that the call was acceptable, not that the engine received it: with no
// connection it is still true, while the log tells that nothing was sent.
TEST_F(EngineLinkSend, RegistrationIsHandedToWriteEvenWithoutConnection)
{
    EXPECT_TRUE(link->RegisterCall("N0CALL"));
    EXPECT_TRUE(WasLogged("{L2} L2 Frame not sent because there is no TCP/IP connection with AGWPE"));
}

// At level 3 a send logs its message line, and a raw frame has the SendKiss line before it. The
// line for the SendData request itself comes first, but not below level 4. The raw frame shows
// empty calls, while the object is still named by the link's own call.
TEST_F(EngineLinkSend, LogsTheRequestAndTheMessage)
{
    Connect();
    StationConnects("USER-1");
    Logger::Truncate(capture.FileName());
    link->Log().Trace = 3;
    link->SendData(1, 240, "USER-1", "hi");
    link->SendFrame(2, "kk");
    EXPECT_THAT(Logged(),
                ElementsAre("{L2} <L2 Send> Port(1) DK[D] Pid(240) From(N0CALL) To(USER-1) DK[D] Len(2) using "
                            "object(N0CALL)",
                            "{L2} <SendKiss> Sending Frame Port(2)",
                            "{L2} <L2 Send> Port(2) DK[K] Pid(0) From() To() DK[K] Len(2) using object(N0CALL)"));
    Logger::Truncate(capture.FileName());
    link->Log().Trace = 4;
    link->SendData(1, 240, "USER-1", "hi");
    EXPECT_EQ(Logged().front(), "{L2} SendData Received Port(1) Pid(240) To(USER-1)");
}

// The engine hangs on D or d for a link it did not report on this connection.
struct LinkCase {
    const char* name;
    // Brings the link into the state to be tested. It stands outside the fixture class, so it can
    // use just the fixture's public members.
    std::function<void(test::LinkFixture&)> before;
    int port;
    const char* call;
    bool sent;
};

class EngineLinkEngineSafety : public LinkFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(EngineLinkEngineSafety, DataAndDisconnectGoOnlyToReportedLinks)
{
    const LinkCase& c = GetParam();
    Connect();
    c.before(*this);
    // Clears what the preparation wrote and logged, so that the kinds and lines below come from
    // the sends of this test.
    socket->TakeWritten();
    Logger::Truncate(capture.FileName());
    link->SendData(c.port, 0xF0, c.call, "hi");
    link->Disconnect(c.port, c.call);
    EXPECT_EQ(test::AgwKinds(Sent()), c.sent ? "Dd" : "");
    // Writing the messages directly is held to the same rule.
    Logger::Truncate(capture.FileName());
    // Where the link is known, this second pair must go out too, although a disconnect was sent
    // just before. Asking for a disconnect does not forget the link; the engine's own d report
    // does.
    link->Write(c.port, 0xF0, 'D', link->CallSign(), c.call, "hi");
    link->Write(c.port, 0, 'd', link->CallSign(), c.call, "");
    EXPECT_EQ(test::AgwKinds(Sent()), c.sent ? "Dd" : "");
    const std::string refusal =
        "{L2} ERROR No connected link Port(" + std::to_string(c.port) + ") Call(" + c.call + "), message not sent";
    // Two refusals, one for D and one for d, since the log was cleared before the direct writes.
    EXPECT_EQ(LoggedStarting("{L2} ERROR No connected link").size(), c.sent ? 0u : 2u);
    if (!c.sent) {
        EXPECT_TRUE(WasLogged(refusal));
    }
}

// A link is known by port and call together, and the call is matched without regard to case.
// StationConnects with 1 reports port 2, so a send to port 1 is refused. The three kinds of
// disconnect report each end the link, but a report about USER-2 leaves USER-1 alone. In the last
// row closing and opening again is enough to forget the links.
INSTANTIATE_TEST_SUITE_P(
    Links, EngineLinkEngineSafety,
    ::testing::Values(
        LinkCase{"NeverConnected", [](test::LinkFixture&) {}, 1, "USER-1", false},
        LinkCase{"ConnectedTo", [](test::LinkFixture& f) { f.StationConnects("USER-1"); }, 1, "USER-1", true},
        LinkCase{"LowerCaseCallOfAReportedLink", [](test::LinkFixture& f) { f.StationConnects("USER-1"); }, 1, "user-1",
                 true},
        LinkCase{"OtherPort", [](test::LinkFixture& f) { f.StationConnects("USER-1", 1); }, 1, "USER-1", false},
        LinkCase{"OtherCall", [](test::LinkFixture& f) { f.StationConnects("USER-1"); }, 1, "USER-2", false},
        LinkCase{"ConnectedWith",
                 [](test::LinkFixture& f) {
                     f.Engine(test::AgwMessage('C', 2, "*** CONNECTED With Station USER-3\r", "N0CALL", "USER-3"));
                 },
                 3, "USER-3", true},
        LinkCase{"DisconnectedFrom",
                 [](test::LinkFixture& f) {
                     f.StationConnects("USER-1");
                     f.Engine(test::AgwMessage('d', 0, "*** DISCONNECTED From Station USER-1\r", "USER-1", "N0CALL"));
                 },
                 1, "USER-1", false},
        LinkCase{"RetryOut",
                 [](test::LinkFixture& f) {
                     f.StationConnects("USER-1");
                     f.Engine(test::AgwMessage('d', 0, "*** DISCONNECTED RETRYOUT With USER-1\r", "N0CALL", "USER-1"));
                 },
                 1, "USER-1", false},
        LinkCase{"MyDisconnectUsesTheHeaderToCall",
                 [](test::LinkFixture& f) {
                     f.StationConnects("USER-1");
                     f.Engine(test::AgwMessage('d', 0, "*** DISCONNECTED With USER-1\r", "N0CALL", "USER-1"));
                 },
                 1, "USER-1", false},
        LinkCase{"OtherStationDisconnected",
                 [](test::LinkFixture& f) {
                     f.StationConnects("USER-1");
                     f.StationConnects("USER-2");
                     f.Engine(test::AgwMessage('d', 0, "*** DISCONNECTED From Station USER-2\r", "USER-2", "N0CALL"));
                 },
                 1, "USER-1", true},
        LinkCase{"LinkOfAnEarlierConnection",
                 [](test::LinkFixture& f) {
                     f.StationConnects("USER-1");
                     f.link->Close();
                     f.link->Open();
                     f.socket->Accept();
                 },
                 1, "USER-1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The link has to be recorded before the connect hook runs, or this send from inside the hook
// would be refused as going to an unknown link. Port byte 2 reaches the hook as port 3 and goes
// back out as byte 2.
TEST_F(EngineLinkSend, WelcomeSentFromTheConnectEventReachesTheEngine)
{
    Connect();
    hooks.connect = [this](int port, const std::string& call, const std::string&) {
        link->SendData(port, 0xF0, call, "Welcome\r");
    };
    StationConnects("USER-1", 2);
    const auto sent = Sent();
    ASSERT_EQ(test::AgwKinds(sent), "D");
    EXPECT_EQ(sent[0].portByte, 2);
    EXPECT_EQ(sent[0].to, "USER-1");
}

// The engine reports far more links than it can hold.
class EngineLinkLinkFlood : public LinkFixture {
protected:
    EngineLinkLinkFlood()
    {
        // Keeps the log down to errors and warnings, so that 100000 reports do not each add their
        // ordinary lines.
        link->Log().Trace = 1;
        Connect();
    }
    // The kinds the node writes for data to the call.
    std::string dataTo(const std::string& call)
    {
        // Sent() takes out what it reads, so each call sees its own message alone: D if the link
        // is still known, nothing if it was forgotten.
        link->SendData(1, 0xF0, call, "hi");
        return test::AgwKinds(Sent());
    }
};

// With room for 256 links, the reports S0 to S99999 leave S99744 to S99999. The checks take both
// ends of that range and the first one outside it, S99743. The 99744 forgotten links make a single
// line after a second.
TEST_F(EngineLinkLinkFlood, KeepsTheNewestLinksAndCountsTheForgottenOnceASecond)
{
    const int reports = 100000;
    for (int i = 0; i < reports; ++i)
        StationConnects("S" + std::to_string(i));
    EXPECT_EQ(dataTo("S" + std::to_string(reports - 1)), "D");
    EXPECT_EQ(dataTo("S" + std::to_string(reports - EngineLink::MaxLinks)), "D");
    EXPECT_EQ(dataTo("S" + std::to_string(reports - EngineLink::MaxLinks - 1)), "");
    EXPECT_EQ(dataTo("S0"), "");
    EXPECT_THAT(LoggedStarting("{L2} WARNING"), IsEmpty()) << "no line for each report";
    loop.AdvanceMs(1000);
    EXPECT_THAT(LoggedStarting("{L2} WARNING"),
                ElementsAre("{L2} WARNING More than 256 links reported by AGWPE, " +
                            std::to_string(reports - EngineLink::MaxLinks) + " oldest forgotten in the last second"));
}

// KEPT and S1 to S255 fill the table. Reporting KEPT again moves it to the end without pushing out
// another link, so NEW displaces S1, which is then the oldest, and S2 stays.
TEST_F(EngineLinkLinkFlood, ALinkReportedAgainIsTheNewest)
{
    StationConnects("KEPT");
    for (std::size_t i = 1; i < EngineLink::MaxLinks; ++i)
        StationConnects("S" + std::to_string(i));
    StationConnects("KEPT");
    StationConnects("NEW");
    EXPECT_EQ(dataTo("KEPT"), "D");
    EXPECT_EQ(dataTo("S1"), "");
    EXPECT_EQ(dataTo("S2"), "D");
    EXPECT_EQ(dataTo("NEW"), "D");
}

// An engine that has stopped reading: what waits to be written to it is bounded.
class EngineLinkStoppedReader : public LinkFixture {
protected:
    EngineLinkStoppedReader()
    {
        link->Log().Trace = 1;  // errors only: no line of a frame comes between the counted ones
        Connect();
        // Set after connecting, so from here on the written bytes pile up in the socket.
        socket->PeerReads = false;
    }
    static std::string dropped(std::size_t count)
    {
        return "{L2} ERROR AGWPE is not reading, " + std::to_string(count) + " frames dropped in the last second";
    }
    void sendFrames(int count)
    {
        for (int i = 0; i < count; ++i)
            link->SendFrame(1, frame);
    }
    std::vector<std::string> errors() const { return LoggedStarting("{L2} ERROR"); }

    // Must stay declared above held, whose initial value reads its size; members are initialized
    // in the order of their declaration.
    const std::string frame = std::string(150, 'f');
    // The frames that fit under the bound.
    const std::size_t held = EngineLink::MaxPending / (agw::HeaderSize + frame.size());
};

TEST_F(EngineLinkStoppedReader, HoldsWholeFramesUpToTheBoundAndCountsTheRestOnceASecond)
{
    sendFrames(10000);
    EXPECT_LE(socket->Written.size(), EngineLink::MaxPending);
    // Taking the messages out also empties the socket, which is why the buffer is filled by hand
    // further down.
    const auto waiting = Sent();
    ASSERT_EQ(waiting.size(), held);
    // Joins the kind and the data into one string, so a message of the wrong kind or a cut frame
    // fails in the same comparison.
    for (const test::AgwWire& message : waiting)
        ASSERT_EQ(message.kind + message.data, 'K' + frame) << "only whole messages wait";
    EXPECT_THAT(errors(), IsEmpty()) << "no line for each frame";
    loop.AdvanceMs(1000);
    EXPECT_THAT(errors(), ElementsAre(dropped(10000 - held)));

    // Full again: the next second has a line of its own.
    socket->Written.assign(EngineLink::MaxPending, 'x');
    Logger::Truncate(capture.FileName());
    sendFrames(500);
    // One millisecond short of the second there must be no line yet; the next millisecond brings
    // it.
    loop.AdvanceMs(999);
    EXPECT_THAT(errors(), IsEmpty());
    loop.AdvanceMs(1);
    EXPECT_THAT(errors(), ElementsAre(dropped(500)));

    // A quiet second writes nothing; reading again, every frame goes.
    loop.AdvanceMs(5000);
    socket->PeerReads = true;
    // Removes the filler bytes, which are not messages and would also leave no room for the
    // frames.
    socket->TakeWritten();
    sendFrames(100);
    loop.AdvanceMs(1000);
    EXPECT_EQ(Sent().size(), 100u);
    // Still the one line from before: neither the quiet seconds nor the 100 frames that went added
    // another.
    EXPECT_THAT(errors(), ElementsAre(dropped(500)));
}

TEST_F(EngineLinkStoppedReader, DataInSeveralMessagesIsDroppedWhole)
{
    StationConnects("USER-1");
    socket->TakeWritten();
    // Room for two messages of 255 bytes, not for three.
    const std::size_t room = 2 * (agw::HeaderSize + agw::MaxChunk);
    // Leaves room for exactly 2 * (36 + 255) = 582 bytes. The 600 bytes of data need 600 + 3 * 36
    // = 708, so they are refused before the first part is written, though two parts would fit. The
    // 510 bytes sent next need 582, which reaches the bound without passing it.
    socket->Written.assign(EngineLink::MaxPending - room, 'x');
    link->SendData(1, 0xF0, "USER-1", std::string(600, 'a'));
    EXPECT_EQ(socket->Written.size(), EngineLink::MaxPending - room) << "no part of the 600 bytes may go";
    link->SendData(1, 0xF0, "USER-1", std::string(510, 'b'));
    // Skips the filler, as the parser can read just the real messages behind it.
    const std::string written = socket->Written.substr(EngineLink::MaxPending - room);
    EXPECT_EQ(test::AgwKinds(test::AgwMessages(written)), "DD");
}

// Closing does not wait for the second to end: the count is logged before the line about the
// closing. The time that passes afterwards must not bring the same count again.
TEST_F(EngineLinkStoppedReader, ClosingTellsTheCountAtOnce)
{
    sendFrames(2000);
    link->Close();
    EXPECT_THAT(Logged(), ElementsAre(dropped(2000 - held), "{L2} AGW Object Closed 127.0.0.1:8000"));
    loop.AdvanceMs(1000);
    EXPECT_EQ(Logged().size(), 2u);
}

// Whoever shows the traffic hears of the frames that went to the engine, not of those dropped.
TEST_F(EngineLinkSend, KissSentReportsOnlyFramesHandedToTheSocket)
{
    struct Case {
        const char* name;
        std::function<void(EngineLinkSend&)> before;
        std::string frame;
        bool reported;
    };
    // One case goes through; the others fail for three different reasons: length, a full buffer,
    // and a connection closed by the engine's side.
    const Case cases[] = {
        {"Connected", [](EngineLinkSend&) {}, rawFrame, true},
        {"TooLongForTheEngine", [](EngineLinkSend&) {}, std::string(EngineLink::MaxDataLength + 1, 'x'), false},
        {"EngineNotReading",
         [](EngineLinkSend& f) {
             f.socket->PeerReads = false;
             f.socket->Written.assign(EngineLink::MaxPending, 'x');
         },
         rawFrame, false},
        {"NoConnection", [](EngineLinkSend& f) { f.socket->PeerClose(); }, rawFrame, false},
    };
    for (const Case& c : cases) {
        // The cases share one test, so a failure needs the name to tell which of them it belongs
        // to.
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, std::string>> reported;
        // Set anew in each round, because it refers to that round's list. The frame comes as a
        // view and is copied into the list's string.
        hooks.sent = [&](int port, std::string_view frame) { reported.emplace_back(port, frame); };
        Connect();
        c.before(*this);
        link->SendFrame(2, c.frame);
        if (c.reported)
            EXPECT_THAT(reported, ElementsAre(std::pair<int, std::string>(2, c.frame)));
        else
            EXPECT_THAT(reported, IsEmpty());
        // The next case uses the same fixture, so the socket reads again, the filler is dropped,
        // and the link is closed and reset before the loop connects anew.
        socket->PeerReads = true;
        socket->TakeWritten();
        link->Close();
        link->Reset();
    }
}

}  // namespace
}  // namespace kestrel
