/*
 * Drives an EngineLink by hand and checks its messages, state and log lines. Tests configure the
 * link, open it, then play the other side: Accept, Refuse and PeerClose raise socket events, and
 * Engine delivers message bytes. Results come back through Sent, the captured log and the
 * callbacks in hooks. Much of it turns on one rule: being connected is a mark of its own, set when
 * the socket is accepted and cleared by Reset, so it can differ from the socket being open.
 * Address, port and call sign have to be set before the connection is up, because the setters
 * refuse them afterwards.
 */
#include "agw/EngineLink.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include "agw/BrokenLengths.h"
#include "agw/LinkFixture.h"

namespace kestrel {
namespace {

using test::LinkFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EngineLinkLifecycle : public LinkFixture {};

// One setter with a reader for the field it changes. The reader returns text so that the port can
// be compared in the same way as the address and call sign. The two log lines tell acceptance from
// refusal.
struct SetterCase {
    const char* name;
    std::function<void(EngineLink&)> set;
    std::function<std::string(const EngineLink&)> value;
    std::string changed;  // the value after the setter ran while not connected
    const char* accepted;
    const char* refused;
};

class EngineLinkSetters : public LinkFixture, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(EngineLinkSetters, StoreWhileNotConnectedAndRefuseWhileConnected)
{
    const SetterCase& c = GetParam();
    c.set(*link);
    EXPECT_EQ(c.value(*link), c.changed);
    EXPECT_TRUE(WasLogged(c.accepted));

    // Open needs both; the field under test keeps the value just set.
    if (link->ServerAddress().empty())
        link->SetAddress("127.0.0.1");
    if (link->CallSign().empty())
        link->SetCallSign("N0CALL");
    link->Open();
    socket->Accept();
    // Taken after the connection is up, so the comparison below covers only what the refused
    // setters might change.
    const std::string before = c.value(*link);
    link->Log().Trace = 1;
    // Emptying the log means the refusal line found below must come from the three calls that
    // follow.
    Logger::Truncate(capture.FileName());
    // All three setters run for every case, with values no case uses, so a change that slipped
    // through would show. Each case then checks its own field and its own refusal line.
    link->SetAddress("10.9.9.9");
    link->SetTcpPort(9999);
    link->SetCallSign("Q1QQQ");
    EXPECT_EQ(c.value(*link), before);
    EXPECT_TRUE(WasLogged(c.refused));
}

// Port 0 is a special case: the call is logged as accepted, "Set TCP Port 0", yet the port stays
// at its default of 8000. The names become part of the test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Fields, EngineLinkSetters,
    ::testing::Values(SetterCase{"Address", [](EngineLink& l) { l.SetAddress("192.0.2.1"); },
                                 [](const EngineLink& l) { return l.ServerAddress(); }, "192.0.2.1",
                                 "{L2} Set Address 192.0.2.1", "{L2} Error can not change the IP Address while active"},
                      SetterCase{"TcpPort", [](EngineLink& l) { l.SetTcpPort(8001); },
                                 [](const EngineLink& l) { return std::to_string(l.TcpPort()); }, "8001",
                                 "{L2} Set TCP Port 8001", "{L2} Error can not change the TCP Port while active"},
                      SetterCase{"TcpPortZeroKeepsThePort", [](EngineLink& l) { l.SetTcpPort(0); },
                                 [](const EngineLink& l) { return std::to_string(l.TcpPort()); }, "8000",
                                 "{L2} Set TCP Port 0", "{L2} Error can not change the TCP Port while active"},
                      SetterCase{"CallSign", [](EngineLink& l) { l.SetCallSign("N0CALL-3"); },
                                 [](const EngineLink& l) { return l.CallSign(); }, "N0CALL-3",
                                 "{L2} Set CallSign N0CALL-3", "{L2} Error can not change the callsign while active"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored text equals the given flags, or is "N" when the flags are empty or contain a
// character the link does not know.
struct MonitorCase {
    const char* flags;
    const char* stored;
};

class EngineLinkSetMonitor : public LinkFixture, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(EngineLinkSetMonitor, StoresOnlyKnownLettersAsGiven)
{
    link->SetCallSign("N0CALL");
    link->SetMonitor(GetParam().flags);
    EXPECT_EQ(link->MonitorFlags(), GetParam().stored);
    // The log shows the flags as the caller gave them, not as stored: "IUSX" is logged as <IUSX>
    // although "N" is kept.
    EXPECT_THAT(LoggedStarting("{L2} Set Monitor"),
                ElementsAre(std::string("{L2} Set Monitor <") + GetParam().flags + "> CallSign(N0CALL)"));
}

// A single bad character rejects the whole string: "IUSX" and "I U" both become "N" instead of
// losing just the X or the space. Lower case is kept as given, so "iusc" does not turn into
// "IUSC".
INSTANTIATE_TEST_SUITE_P(Flags, EngineLinkSetMonitor,
                         ::testing::Values(MonitorCase{"IUSC", "IUSC"}, MonitorCase{"IUSX", "N"}, MonitorCase{"", "N"},
                                           MonitorCase{"iusc", "iusc"}, MonitorCase{"M", "M"}, MonitorCase{"I U", "N"}),
                         [](const auto& info) {
                             // Test names may not be empty or contain spaces, so "I U" becomes
                             // "I_U" and the empty flags become "None". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string name;
                             for (const char c : std::string(info.param.flags))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name.empty() ? std::string("None") : name;
                         });

TEST_F(EngineLinkLifecycle, SetMonitorAsksForMonitoringOnlyWhileConnected)
{
    Connect();
    link->Reset();  // an open socket alone does not count
    link->SetMonitor("IUSC");
    EXPECT_THAT(Sent(), IsEmpty());
    socket->Accept();
    Sent();  // what a new connection asks for
    link->SetMonitor("US");
    EXPECT_EQ(test::AgwKinds(Sent()), "m");
    // Flags that are not accepted send no request, even on a live connection.
    link->SetMonitor("BAD");
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(EngineLinkLifecycle, ConnectionSendsRegistrationFirstThenPortListVersionRawAndMonitor)
{
    // Raw frames and monitor flags are set before the connection exists, because the link asks for
    // them by itself once the socket is accepted.
    link->SetRawFrames(true);
    link->SetMonitor("IUSC");
    hooks.up = [this] { link->SetRegister(true); };
    Wire();
    link->SetAddress("127.0.0.1");
    link->SetCallSign("N0CALL");
    link->Open();
    EXPECT_EQ(socket->RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(socket->RemotePort(), 8000);
    socket->Accept();

    const auto sent = Sent();
    // The X comes from the up handler, so the host's handler runs before the link sends its own
    // requests. G and R follow, then k for raw frames and m for monitoring.
    EXPECT_EQ(test::AgwKinds(sent), "XGRkm");
    EXPECT_EQ(sent[0].from, "N0CALL");
    EXPECT_TRUE(link->Connected());
    EXPECT_THAT(LoggedStarting("{L2} Connected"), ElementsAre("{L2} Connected with AGWPE"));
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnAGWUp>"));
}

TEST_F(EngineLinkLifecycle, ConnectionWithoutRawFramesOrMonitorFlagsAsksForPortListAndVersionOnly)
{
    // The flags "NM" lead to no m request, and without SetRawFrames there is no k either.
    link->SetMonitor("NM");
    link->SetAddress("127.0.0.1");
    link->SetCallSign("N0CALL");
    link->Open();
    socket->Accept();
    EXPECT_EQ(test::AgwKinds(Sent()), "GR");
}

TEST_F(EngineLinkLifecycle, LowerCaseMonitorFlagsDoNotSwitchMonitoringOn)
{
    // The letters are stored, as the SetMonitor cases show, but the request on connecting looks
    // for upper case, so no m is sent.
    link->SetMonitor("iusc");
    link->SetAddress("127.0.0.1");
    link->SetCallSign("N0CALL");
    link->Open();
    socket->Accept();
    EXPECT_EQ(test::AgwKinds(Sent()), "GR");
}

TEST_F(EngineLinkLifecycle, OpenNeedsAnAddressAndACallSign)
{
    link->Open();
    link->SetAddress("127.0.0.1");
    link->Open();
    EXPECT_EQ(socket->OpenCount, 0);
    // Each failed Open logs exactly one error. The address is checked first: the first call lacks
    // both values but reports only the address.
    EXPECT_THAT(LoggedStarting("{L2} ERROR"), ElementsAre("{L2} ERROR No IP Address indicated, object creation aborted",
                                                          "{L2} ERROR No CallSign indicated, object creation aborted"));
    link->SetCallSign("N0CALL");
    link->SetTcpPort(8123);
    link->Open();
    EXPECT_EQ(socket->OpenCount, 1);
    EXPECT_EQ(socket->RemotePort(), 8123);
    EXPECT_TRUE(WasLogged("{L2} AGW Object Opened 127.0.0.1:8123"));
}

TEST_F(EngineLinkLifecycle, SetActiveOpensOrClosesOnlyWhenItDiffersFromConnected)
{
    link->SetAddress("127.0.0.1");
    link->SetCallSign("N0CALL");
    link->SetActive(true);
    EXPECT_EQ(socket->OpenCount, 1);
    socket->Accept();
    // The link already counts as connected, so there is no second open, although the call is still
    // logged.
    link->SetActive(true);
    EXPECT_EQ(socket->OpenCount, 1);
    EXPECT_THAT(LoggedStarting("{L2} L2 Listener"),
                ElementsAre("{L2} L2 Listener Activation is (TRUE)", "{L2} L2 Listener Activation is (TRUE)"));
    link->SetActive(false);
    EXPECT_FALSE(socket->Active());
    EXPECT_TRUE(link->Connected());  // only Reset clears it
    EXPECT_TRUE(WasLogged("{L2} AGW Object Closed 127.0.0.1:8000"));
}

TEST_F(EngineLinkLifecycle, ResetForgetsConnectionRegistrationAndMonitorFlags)
{
    link->SetMonitor("IUSC");
    Connect();
    // A one-byte answer of 1 marks the link as registered, which gives Reset something to clear.
    Engine(test::AgwMessage('X', 0, std::string(1, '\x01'), "N0CALL"));
    ASSERT_TRUE(link->Registered());
    Logger::Truncate(capture.FileName());
    link->Reset();
    EXPECT_FALSE(link->Connected());
    EXPECT_FALSE(link->Registered());
    // The flags fall back to "N", so a host that wants monitoring after a Reset has to set them
    // again.
    EXPECT_EQ(link->MonitorFlags(), "N");
    EXPECT_TRUE(socket->Active());  // the socket is not touched
    EXPECT_THAT(Logged(), ElementsAre("{L2} AGW Object Reset"));
}

TEST_F(EngineLinkLifecycle, EngineClosingClosesTheSocketAndTellsTheHost)
{
    int downs = 0;
    hooks.down = [&] { ++downs; };
    Connect();
    socket->PeerClose();
    EXPECT_EQ(downs, 1);
    EXPECT_TRUE(link->Connected());
    // The link closes through SetActive(false), which is where the activation line comes from.
    // That works because the link still counts as connected. The down event is logged after the
    // close.
    EXPECT_THAT(LoggedStarting("{L2} "),
                ElementsAre("{L2} Disconnected from AGWPE", "{L2} L2 Listener Activation is (FALSE)",
                            "{L2} AGW Object Closed 127.0.0.1:8000", "{L2} Fired Event <FOnAGWDown>"));
    // Still marked connected: nothing reopens, and the setters keep refusing.
    link->SetActive(true);
    EXPECT_EQ(socket->OpenCount, 1);
}

TEST_F(EngineLinkLifecycle, RefusedConnectionTellsTheHostAndSwallowsTheErrorCode)
{
    // The handler reopens from inside the error notification, so the link has to cope with Open
    // being called before that notification has returned.
    hooks.error = [this] {
        link->Reset();
        link->SetActive(true);
    };
    Wire();
    link->SetAddress("127.0.0.1");
    link->SetCallSign("N0CALL");
    link->Open();
    socket->Refuse(111);
    EXPECT_EQ(socket->LastErrorCode, 0);
    EXPECT_EQ(socket->OpenCount, 2);  // the host's handler tried again at once
    EXPECT_TRUE(WasLogged("{L2} <AGWError> Socket Error from AGWPE"));
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnAGWError>"));
}

TEST_F(EngineLinkLifecycle, ErrorWhileConnectedClosesTheSocket)
{
    Connect();
    socket->Refuse(104);
    EXPECT_FALSE(socket->Active());
    EXPECT_TRUE(WasLogged("{L2} AGW Object Closed 127.0.0.1:8000"));
}

// throwIn plants a throwing handler, raise causes the socket event that reaches it, and line is
// what the link must log after catching the exception.
struct NotificationFailure {
    const char* name;
    std::function<void(test::LinkHooks&)> throwIn;
    std::function<void(test::LinkFixture&)> raise;
    const char* line;
};

class EngineLinkNotificationFailures : public LinkFixture, public ::testing::WithParamInterface<NotificationFailure> {};

TEST_P(EngineLinkNotificationFailures, AreCaughtAndLoggedByTheNotification)
{
    link->SetAddress("127.0.0.1");
    link->SetCallSign("N0CALL");
    link->Open();
    // Only one handler throws per case, so the other events raised on the way, such as the Accept
    // before PeerClose, pass normally.
    GetParam().throwIn(hooks);
    Wire();
    EXPECT_NO_THROW(GetParam().raise(*this));
    EXPECT_TRUE(WasLogged(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, EngineLinkNotificationFailures,
    ::testing::Values(
        NotificationFailure{"Connect", [](test::LinkHooks& h) { h.up = [] { throw std::runtime_error("up"); }; },
                            [](test::LinkFixture& f) { f.socket->Accept(); }, "{L2} Exception on module AGWConnect"},
        NotificationFailure{"Disc", [](test::LinkHooks& h) { h.down = [] { throw std::runtime_error("down"); }; },
                            [](test::LinkFixture& f) {
                                f.socket->Accept();
                                f.socket->PeerClose();
                            },
                            "{L2} Exception on module AGWDisc"},
        NotificationFailure{"Error", [](test::LinkHooks& h) { h.error = [] { throw std::runtime_error("err"); }; },
                            [](test::LinkFixture& f) { f.socket->Refuse(); }, "{L2} Exception on module AGWError"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineLinkLifecycle, FailingErrorHandlerStillSwallowsTheErrorCode)
{
    hooks.error = [] { throw std::runtime_error("err"); };
    Wire();
    // The socket was never opened here; raising the error directly is enough to reach the handler.
    // The code must be cleared even though the handler throws.
    socket->Refuse(111);
    EXPECT_EQ(socket->LastErrorCode, 0);
}

TEST_F(EngineLinkLifecycle, RegistrationFollowsTheAnswerAndUnregistrationAllowsANewOne)
{
    Connect();
    link->SetRegister(true);
    EXPECT_EQ(test::AgwKinds(Sent()), "X");
    // Sending the request does not register the link; only the engine's answer does.
    EXPECT_FALSE(link->Registered());

    std::vector<std::string> answers;
    hooks.registered = [&](const std::string& call, const std::string& data) {
        answers.push_back(call + "/" + std::to_string(data.size()));
    };
    Engine(test::AgwMessage('X', 0, std::string(1, '\x01'), "n0call"));
    EXPECT_TRUE(link->Registered());
    // The answer carried "n0call", but the host is given the call sign in upper case.
    EXPECT_THAT(answers, ElementsAre("N0CALL/1"));

    // Already registered, so a repeated request sends nothing.
    link->SetRegister(true);
    EXPECT_THAT(Sent(), IsEmpty());
    link->SetRegister(false);
    EXPECT_EQ(test::AgwKinds(Sent()), "x");
    // Unregistering takes effect at once, without waiting for an answer, so the next
    // SetRegister(true) sends an X again.
    EXPECT_FALSE(link->Registered());
    link->SetRegister(true);
    EXPECT_EQ(test::AgwKinds(Sent()), "X");
    EXPECT_TRUE(WasLogged("{L2} Set Register TRUE CallSign(N0CALL)"));
    EXPECT_TRUE(WasLogged("{L2} Set Register FALSE CallSign(N0CALL)"));
}

struct RegisterAnswer {
    const char* name;
    std::string data;
    bool registered;
};

class EngineLinkRegisterAnswers : public LinkFixture, public ::testing::WithParamInterface<RegisterAnswer> {};

TEST_P(EngineLinkRegisterAnswers, OnlyResultOneRegisters)
{
    Connect();
    // The marker tells a handler that was never called from one called with empty data, which the
    // NoData case needs.
    std::string passed = "unset";
    hooks.registered = [&](const std::string&, const std::string& data) { passed = data; };
    Engine(test::AgwMessage('X', 0, GetParam().data, "N0CALL"));
    EXPECT_EQ(link->Registered(), GetParam().registered);
    EXPECT_EQ(passed, GetParam().data);
}

// Refusals and empty answers still reach the host with their data unchanged; only the byte 1
// registers. The zero byte is built with a count because the literal "\0" would convert to an
// empty string.
INSTANTIATE_TEST_SUITE_P(Results, EngineLinkRegisterAnswers,
                         ::testing::Values(RegisterAnswer{"Success", std::string(1, '\x01'), true},
                                           RegisterAnswer{"Refused", std::string(1, '\0'), false},
                                           RegisterAnswer{"NoData", std::string(), false},
                                           RegisterAnswer{"Two", std::string(1, '\x02'), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineLinkLifecycle, SetRegisterSendsNothingWhileNotConnected)
{
    Connect();
    link->Reset();  // the socket stays open
    link->SetRegister(true);
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(EngineLinkLifecycle, ANewConnectionRegistersAgainEvenWithoutReset)
{
    hooks.up = [this] { link->SetRegister(true); };
    Connect();
    Engine(test::AgwMessage('X', 0, std::string(1, '\x01'), "N0CALL"));
    ASSERT_TRUE(link->Registered());
    // Close leaves both the connected and the registered marks set. Open does not look at the
    // connected mark, unlike SetActive(true), which would do nothing here.
    link->Close();
    link->Open();
    socket->Accept();
    // SetRegister(true) sends nothing while registered, so the X proves that the new connection
    // dropped the old registration before the up handler ran.
    EXPECT_EQ(test::AgwKinds(Sent()), "XGR");
}

TEST_F(EngineLinkLifecycle, ANewConnectionDropsAPartialMessageOfTheLastOne)
{
    std::vector<char> kinds;
    hooks.version = [&](int, int) { kinds.push_back('R'); };
    Connect();
    // The header announces 8 data bytes but only 2 arrive. If they were kept, the first 6 bytes of
    // the next connection's message would be taken as the rest, and everything after would be out
    // of step.
    Engine(test::AgwHeader('R', 0, 8) + "\x01\x02");  // the connection breaks inside this message
    link->Close();
    link->Open();
    socket->Accept();
    Engine(test::AgwMessage('R', 0, std::string(8, '\x01')));
    EXPECT_THAT(kinds, ElementsAre('R'));
    // All data bytes are 1, so the two-byte major version is 0x0101, that is 256 + 1 = 257, in
    // either byte order.
    EXPECT_EQ(link->VersionMajor(), 257);
}

// Handlers are set in the constructor, before any test connects. Frames are copied into strings
// because a string_view does not own its bytes.
class EngineLinkBrokenLengths : public LinkFixture, public ::testing::WithParamInterface<test::BrokenLength> {
public:
    EngineLinkBrokenLengths()
    {
        hooks.frame = [this](int, std::string_view frame) { frames.emplace_back(frame); };
        hooks.error = [this] { ++errors; };
    }
    std::vector<std::string> frames;
    int errors = 0;
};

// A length no engine sends means the stream is out of step: the frame its data seems to hold is
// never handed on, and the connection goes as after a socket error, so the host connects again.
TEST_P(EngineLinkBrokenLengths, ResetTheConnectionAndNothingAfterTheHeaderIsRead)
{
    Connect();
    // Everything arrives in one read: a good frame, the broken header, then a well-formed frame
    // that would be delivered if the link merely skipped the header.
    Engine(test::AgwMessage('K', 0, "before") + test::HeaderAnnouncing('D', GetParam().length) +
           test::AgwMessage('K', 0, "hidden") + std::string(100, 'z'));
    // Engine port 0 is logged as Port(1), and Len(6) is the length of "before". The error event is
    // logged after the close.
    EXPECT_THAT(LoggedStarting("{L2} "),
                ElementsAre("{L2} Read from AGWPE Socket ", "{L2} Decode KISS Port(1) Kind[K] Len(6) + RAW AX.25 Frame",
                            "{L2} ERROR Message length " + std::to_string(GetParam().length) +
                                " from AGWPE out of range, connection reset",
                            "{L2} L2 Listener Activation is (FALSE)", "{L2} AGW Object Closed 127.0.0.1:8000",
                            "{L2} Fired Event <FOnAGWError>"));
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(socket->Active());
    Engine(test::AgwMessage('K', 0, "late"));
    EXPECT_THAT(frames, ElementsAre("before"));

    link->Reset();
    link->Open();
    socket->Accept();
    // The new connection starts at a message boundary, with nothing left over from the bytes
    // behind the broken header.
    Engine(test::AgwMessage('K', 0, "after"));
    EXPECT_THAT(frames, ElementsAre("before", "after"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, EngineLinkBrokenLengths,
                         ::testing::ValuesIn(test::BrokenLengths(EngineLink::MaxReadLength)),
                         [](const auto& info) { return info.param.name; });

TEST_F(EngineLinkLifecycle, TheLongestReadIsAMessage)
{
    std::vector<std::string> frames;
    hooks.frame = [&](int, std::string_view frame) { frames.emplace_back(frame); };
    Connect();
    // The limit is inclusive: a message with exactly MaxReadLength data bytes is delivered whole
    // and the connection stays open.
    const std::string frame(EngineLink::MaxReadLength, 'k');
    Engine(test::AgwMessage('K', 0, frame));
    EXPECT_THAT(frames, ElementsAre(frame));
    EXPECT_TRUE(socket->Active());
}

TEST_F(EngineLinkLifecycle, ReadLogsAndDumpsTheBytes)
{
    Connect();
    Engine(test::AgwMessage('z', 0));
    const auto lines = Logged();
    // Stops the test here if a line is missing, because the checks below index the first two.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{L2} Read from AGWPE Socket ");
    // The 14 characters are a space, a bar and four bytes at three characters each, which are the
    // first four bytes of the header.
    EXPECT_EQ(lines[1].substr(0, 14), " |00 00 00 00 ");
}

TEST(EngineLinkDestroy, Logs)
{
    test::LogCapture capture;
    // Declared outside the inner block so that the loop outlives the link using it. The log is
    // read after the block, once the destructor has run.
    EventLoop loop(EventLoop::Clock::Manual);
    {
        EngineLink link(loop, std::make_unique<MemoryClientSocket>());
        link.Log().Debug = "YES";
        link.Log().LogFileName = capture.FileName();
    }
    EXPECT_THAT(capture.Messages(), ElementsAre("{L2} AGW Object Destroyed"));
}

TEST(EngineLinkCreate, StartsWithTheDocumentedFields)
{
    EventLoop loop(EventLoop::Clock::Manual);
    EngineLink link(loop, std::make_unique<MemoryClientSocket>());
    EXPECT_EQ(link.TcpPort(), 8000);
    EXPECT_EQ(link.MonitorFlags(), "N");
    EXPECT_EQ(link.PortCount(), 16);
    EXPECT_FALSE(link.Connected());
    EXPECT_FALSE(link.Registered());
    EXPECT_EQ(link.Log().Debug, "");
    EXPECT_EQ(link.Log().Trace, 1);
}

TEST(EngineLinkCreate, WithoutASocketMakesATcpOne)
{
    EventLoop loop(EventLoop::Clock::Manual);
    EngineLink link(loop);
    // A null cast result shows that the link did not fall back to the in-memory socket. Nothing is
    // opened, so the test needs no network.
    EXPECT_EQ(dynamic_cast<MemoryClientSocket*>(&link.Socket()), nullptr);
    EXPECT_FALSE(link.Socket().Active());
}

}  // namespace
}  // namespace kestrel
