#include "agw/EngineLink.h"

#include <stdexcept>

#include "agw/LinkFixture.h"

namespace kestrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::AgwMessage;
using test::LinkFixture;

// Monitor texts as the engine words them; the header calls differ on purpose, so a test sees
// which of the two an event carries.
const char* const iText = " 1:Fm N1CALL To N0CALL <I R3 S5 pid=F0 Len=5 >[10:15:02]\rhello\r";
const char* const uiText = " 1:Fm N1CALL To APRS Via WIDE1-1 <UI pid=F0 Len=5 >[10:15:02]\rhello\r";
const char* const rrText = " 1:Fm N1CALL To N0CALL <RR R4 >[10:15:02]\r";
const char* const rnrText = " 1:Fm N1CALL To N0CALL <RNR R2 >[10:15:02]\r";
const char* const sabmText = " 1:Fm N1CALL To N0CALL <SABM P >[10:15:02]\r";
const char* const uaText = " 1:Fm N1CALL To N0CALL <UA F >[10:15:02]\r";
const char* const dmText = " 1:Fm N1CALL To N0CALL <DM F >[10:15:02]\r";

class MonitorFixture : public LinkFixture {
protected:
    void Record()
    {
        link->FOnIFrame = [this](EngineLink&, int port, const std::string& from, const std::string& to, const std::string&,
                                 const std::string& type, const std::string& pid, int nr, int ns, int,
                                 const std::string&) {
            events.push_back("I " + std::to_string(port) + " " + from + ">" + to + " " + type + " " + pid + " " +
                             std::to_string(nr) + " " + std::to_string(ns));
        };
        link->FOnUIFrame = [this](EngineLink&, int port, const std::string& from, const std::string& to,
                                  const std::string& via, const std::string& type, const std::string& pid, int,
                                  const std::string&) {
            events.push_back("UI " + std::to_string(port) + " " + from + ">" + to + " " + via + " " + type + " " +
                             pid);
        };
        link->FOnSFrame = [this](EngineLink&, int port, const std::string& from, const std::string& to, const std::string&,
                                 const std::string& type, int nr) {
            events.push_back("S " + std::to_string(port) + " " + from + ">" + to + " " + type + " " +
                             std::to_string(nr));
        };
    }

    std::vector<std::string> events;
};

struct MonitorCase {
    const char* name;
    char kind;
    const char* text;
    const char* flags;
    std::vector<std::string> events;
};

class TL2MonitorRules : public MonitorFixture, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(TL2MonitorRules, FlagsGateTheEventsByFrameType)
{
    const MonitorCase& c = GetParam();
    link->MonitorFlags = c.flags;
    Record();
    Engine(AgwMessage(c.kind, 1, c.text, "hfrom", "hto"));
    EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TL2MonitorRules,
    ::testing::Values(
        MonitorCase{"IFrame", 'I', iText, "IUSC", {"I 2 N1CALL>N0CALL I F0 3 5"}},
        MonitorCase{"IFrameWithoutI", 'I', iText, "USC", {}},
        MonitorCase{"IFrameLowerCaseFlags", 'I', iText, "iusc", {}},
        MonitorCase{"KindIOfAnotherType", 'I', rrText, "IUSC", {}},
        MonitorCase{"SFrameRR", 'S', rrText, "S", {"S 2 HFROM>HTO RR 4"}},
        MonitorCase{"SFrameSABM", 'S', sabmText, "S", {"S 2 HFROM>HTO SABM 0"}},
        MonitorCase{"SFrameUA", 'S', uaText, "S", {"S 2 HFROM>HTO UA 0"}},
        MonitorCase{"SFrameRNRIsNotReported", 'S', rnrText, "IUSC", {}},
        MonitorCase{"SFrameWithoutS", 'S', rrText, "IUC", {}},
        MonitorCase{"OwnIFrame", 'T', iText, "I", {"I 2 N1CALL>N0CALL I F0 3 5"}},
        MonitorCase{"OwnUIFrame", 'T', uiText, "U", {"UI 2 N1CALL>APRS WIDE1-1 UI F0"}},
        MonitorCase{"OwnUIFrameWithoutU", 'T', uiText, "ISC", {}},
        MonitorCase{"OwnRR", 'T', rrText, "S", {"S 2 HFROM>HTO RR 4"}},
        MonitorCase{"OwnRNR", 'T', rnrText, "S", {"S 2 HFROM>HTO RNR 2"}},
        MonitorCase{"OwnRRNeedsS", 'T', rrText, "C", {}},
        MonitorCase{"OwnSABMIsConnectionControl", 'T', sabmText, "C", {"S 2 HFROM>HTO SABM 0"}},
        MonitorCase{"OwnUAIsConnectionControl", 'T', uaText, "C", {"S 2 HFROM>HTO UA 0"}},
        MonitorCase{"OwnSABMNeedsC", 'T', sabmText, "IUS", {}},
        MonitorCase{"OwnDMNeedsC", 'T', dmText, "IUS", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorFixture, MonitoredFrameLogsItsKindAndTheFiredEvent)
{
    link->MonitorFlags = "IUSC";
    Record();
    Engine(AgwMessage('S', 0, rrText));
    EXPECT_TRUE(WasLogged("AGWMessage <S>"));
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnSFrame>"));
}

TEST_F(MonitorFixture, UIFrameIsHandedOnWhateverTheFlags)
{
    std::vector<std::string> seen;
    link->FOnDataUI = [&](EngineLink&, int port, const std::string& from, const std::string& to, std::uint8_t pid,
                          const std::string&) {
        seen.push_back(std::to_string(port) + " " + from + ">" + to + " " + std::to_string(pid));
    };
    Engine(AgwMessage('U', 2, uiText, "hfrom", "hto"));
    EXPECT_THAT(seen, ElementsAre("3 N1CALL>APRS 240"));
    EXPECT_TRUE(WasLogged("{L2} Fired Event <FOnDataUI>"));
}

TEST_F(MonitorFixture, FailingUIHandlerIsCaughtWithItsOwnLine)
{
    link->Log().Trace = 1;
    link->FOnDataUI = [](auto&&...) { throw std::runtime_error("ui"); };
    Engine(AgwMessage('U', 0, uiText));
    EXPECT_THAT(Logged(), ElementsAre("{L2} Exception on Module TL2.Decode.FrameU(OnDataUI Event)"));
}

struct MonitorFailure {
    char kind;
    const char* text;
};

class TL2MonitorFailures : public MonitorFixture, public ::testing::WithParamInterface<MonitorFailure> {};

TEST_P(TL2MonitorFailures, FailingHandlerIsCaughtWithTheKind)
{
    link->Log().Trace = 1;
    link->MonitorFlags = "IUSC";
    auto fail = [](auto&&...) { throw std::runtime_error("monitor"); };
    link->FOnIFrame = fail;
    link->FOnUIFrame = fail;
    link->FOnSFrame = fail;
    Engine(AgwMessage(GetParam().kind, 0, GetParam().text));
    EXPECT_THAT(Logged(), ElementsAre(std::string("{L2} Exception on Module TL2.Decode (FrameTSI) Kind{") +
                                      GetParam().kind + "}"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TL2MonitorFailures,
                         ::testing::Values(MonitorFailure{'I', iText}, MonitorFailure{'S', rrText},
                                           MonitorFailure{'T', uiText}),
                         [](const auto& info) { return std::string(1, info.param.kind); });

TEST_F(MonitorFixture, UnreadableMonitorTextFiresNothing)
{
    link->MonitorFlags = "IUSC";
    Record();
    EXPECT_NO_THROW(Engine(AgwMessage('T', 0, "")));
    EXPECT_NO_THROW(Engine(AgwMessage('I', 0, std::string("\0\0\0", 3))));
    EXPECT_THAT(events, IsEmpty());
}

}  // namespace
}  // namespace kestrel
