// Every line of the digipeater, its path rewrites, the repeater's send and the cache is written at
// its own level: an operator who lowers the trace level must lose exactly the lines above it, and
// keep the error and result lines.
#include <functional>

#include "digi/PolicyFixture.h"

namespace kestrel::test {
namespace {

struct Leveled {
    int level;
    std::string line;
};

struct LevelCase {
    const char* name;
    std::function<void(PolicyFixture&)> run;
    std::vector<Leveled> lines;  // everything written at level 5, in order, hex dumps left out
};

void PrintTo(const LevelCase& c, std::ostream* out)
{
    *out << c.name;
}

// The digipeater's and the cache's own lines; the link's and the node's lines and the hex dumps
// are not counted.
std::vector<std::string> EngineLines(const std::vector<std::string>& logged)
{
    std::vector<std::string> lines;
    for (const std::string& line : logged) {
        for (const char* prefix : {"{L2DIGI}", "L2DIGI ", "{SMART}", "{LL}"}) {
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
                break;
            }
        }
    }
    return lines;
}

class LogLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevels, EachTraceLevelKeepsTheLinesUpToIt)
{
    const LevelCase& c = GetParam();
    for (int trace = 1; trace <= 5; ++trace) {
        PolicyFixture node;
        node.digi->SetOwnCall("N0DIG");
        node.cache.SetKeepCount(1);
        node.Activate(true);
        for (Logger* log : {&node.digi->Log(), &node.paths.Log(), &node.cache.Log(), &node.host})
            log->Trace = trace;
        c.run(node);
        std::vector<std::string> expected;
        for (const Leveled& l : c.lines)
            if (l.level <= trace)
                expected.push_back(l.line);
        EXPECT_EQ(EngineLines(node.Logged()), expected) << "trace " << trace;
    }
}

// A rewrite as the policy asks for it; its field is left unused.
bool AddDigi(PolicyFixture& f, bool uiOnly, const char* push, const char* add, const std::string& frame)
{
    AddressRewrite out;
    return f.paths.AddDigi(uiOnly, push, add, frame, out);
}

bool SwitchDigi(PolicyFixture& f, bool uiOnly, const char* newCall, const char* oldCall, const char* add,
                const std::string& frame)
{
    AddressRewrite out;
    return f.paths.SwitchDigi(uiOnly, newCall, oldCall, add, frame, out);
}

const LevelCase levelCases[] = {
    {"PostToTheNextStage",
     [](PolicyFixture& f) {
         f.hops.hop = [](int, const ax25::FrameView&, int) { return DigiResult::Repeated; };
         f.Post(1, RawFrame("N0CALL-7>APRS,AAA*,BBB:hi"));
     },
     {{3, "{L2DIGI} KISS Post->Port (1) From(N0CALL-7) To(APRS)"},
      {4, "{L2DIGI} Frame Digipeater(AAA) Kestrel(N0DIG)"},
      {5, "{L2DIGI} Frame already digied by Digi(AAA)"},
      {4, "{L2DIGI} Frame Digipeater(BBB) Kestrel(N0DIG)"},
      {2, "L2DIGI Frame processing complete for Digi(BBB)"}}},
    {"PostOfARepeatedPath",
     [](PolicyFixture& f) { f.Post(1, RawFrame("N0CALL-7>APRS,AAA*:hi")); },
     {{3, "{L2DIGI} KISS Post->Port (1) From(N0CALL-7) To(APRS)"},
      {4, "{L2DIGI} Frame Digipeater(AAA) Kestrel(N0DIG)"},
      {5, "{L2DIGI} Frame already digied by Digi(AAA)"},
      {5, "{L2DIGI} Last Call of the Frame, abandon"}}},
    {"PostOfACutPath",
     [](PolicyFixture& f) { f.Post(1, RawFrame("N0CALL-7>APRS,AAA*,BBB:hi").substr(0, 27)); },
     {{3, "{L2DIGI} KISS Post->Port (1) From(N0CALL-7) To(APRS)"},
      {3, "{L2DIGI} Frame with an invalid address field discarded Port(1) From(N0CALL-7) To(APRS)"}}},
    {"PostOfShortFrames",
     [](PolicyFixture& f) {
         f.Post(2, RawFrame("N0CALL-7>APRS,AAA:hi").substr(0, 15));
         f.Post(2, RawFrame("N0CALL-7>APRS,AAA:hi").substr(0, 22));
     },
     {{1, "{L2DIGI} ERROR Corrupted Frame less than 15 bytes long, discarded"},
      {3, "{L2DIGI} KISS Post->Port (2) From(N0CALL-7) To(APRS)"},
      {1, "{L2DIGI} ERROR Frame too short Port(2 From(N0CALL-7) To(APRS) ,discarded"}}},
    {"PostOfAnInvalidAddressField",
     [](PolicyFixture& f) { f.Post(1, RawFrame("N0CALL-7>APRS,A1,A2,A3,A4,A5,A6,A7,A8,A9:hi")); },
     {{3, "{L2DIGI} KISS Post->Port (1) From(N0CALL-7) To(APRS)"},
      {3, "{L2DIGI} Frame with an invalid address field discarded Port(1) From(N0CALL-7) To(APRS)"}}},
    {"DigiPathAtTheEnd",
     [](PolicyFixture& f) {
         std::string last, next;
         f.paths.DigiPath(RawFrame("N0CALL>APRS,AAA*:x"), last, next);
         f.paths.DigiPath(RawFrame("N0CALL>APRS,AAA*,BBB:x").substr(0, 25), last, next);
     },
     {{4, "{L2DIGI} <DigiPath>"},
      {5, "{L2DIGI} Last Call of the Frame, Complete the frame"},
      {4, "{L2DIGI} Completed the frame without a NEXT digi"},
      {4, "{L2DIGI} <DigiPath>"},
      {4, "{L2DIGI} Frame Processed Completed without processing"}}},
    {"MarkDigi",
     [](PolicyFixture& f) {
         std::string frame = RawFrame("N0CALL>APRS,AAA*,BBB:x");
         f.paths.MarkDigi(frame, "BBB");
     },
     {{3, "{L2DIGI} <MarkDigi>"},
      {3, "{L2DIGI} DigiPath(AAA) Already Marked as DIGIED"},
      {3, "{L2DIGI} DigiPath(BBB) <-> To Mark(BBB)"},
      {3, "{L2DIGI} CallSign(BBB) Marked as HAS BEEN DIGIED BY on Path"}}},
    {"AddDigiRefusedAsNoUIFrame",
     [](PolicyFixture& f) {
         std::string frame = RawFrame("N0CALL>APRS,RELAY*:hi", 0x00);
         AddDigi(f, 1, "RELAY", "DIG", frame);
     },
     {{4, "{L2DIGI} <AddDigi> Adding Call(DIG) and pushing Call(RELAY)"},
      {4, "{L2DIGI} <AddDigi> Added (DIG)"},
      {5, "{L2DIGI} Last Call of the Frame, Complete the frame"},
      {4, "{L2DIGI} <AddDigi> Completing the frame from offset N(23) total Old Frame Length(26)"},
      {3, "{L2DIGI} Only <UI> Frames allowed"}}},
    {"SwitchDigiRefusedAsNoUIFrame",
     [](PolicyFixture& f) {
         std::string frame = RawFrame("N0CALL>APRS,WIDE2-2,TRACE3-3:hi", 0x00);
         SwitchDigi(f, 1, "WIDE2-1", "WIDE2-2", "DIG", frame);
     },
     {{3, "{L2DIGI} <SwitchDigi> Adding Call(DIG) and pushing Call(WIDE2-2)"},
      {4, "{L2DIGI} <SwitchDigi> Added (DIG)"},
      {4, "{L2DIGI} <SwitchDigi> Added (WIDE2-1)"},
      {5, "{L2DIGI} Last Call of the Frame, Complete the frame"},
      {4, "{L2DIGI} <SwitchDigi> Completing the frame from offset N(30) total Old Frame Length(33)"},
      {4, "{L2DIGI} Only <UI> Frames allowed"}}},
    {"SwitchDigiDone",
     [](PolicyFixture& f) {
         std::string frame = RawFrame("N0CALL>APRS,WIDE2-2*:hi");
         SwitchDigi(f, 0, "WIDE2-1", "WIDE2-2", "DIG", frame);
         frame = RawFrame("N0CALL>APRS,DIG*,WIDE2-2*:hi");
         SwitchDigi(f, 0, "WIDE2-1", "WIDE2-2", "DIG", frame);
     },
     {{3, "{L2DIGI} <SwitchDigi> Adding Call(DIG) and pushing Call(WIDE2-2)"},
      {4, "{L2DIGI} <SwitchDigi> Added (DIG)"},
      {4, "{L2DIGI} <SwitchDigi> Added (WIDE2-1)"},
      {5, "{L2DIGI} Last Call of the Frame, Complete the frame"},
      {4, "{L2DIGI} <SwitchDigi> Completing the frame from offset N(23) total Old Frame Length(26)"},
      {4, "{L2DIGI} Completed the APRS Digi SwitchOver"},
      {3, "{L2DIGI} <SwitchDigi> Adding Call(DIG) and pushing Call(WIDE2-2)"},
      {4, "{L2DIGI} Already digied by me, get away"}}},
    {"RewritesOfAFullPath",
     [](PolicyFixture& f) {
         std::string frame = RawFrame("N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,WIDE2-2*:hi");
         SwitchDigi(f, 0, "WIDE2-1", "WIDE2-2", "DIG", frame);
         frame = RawFrame("N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,RELAY*:hi");
         AddDigi(f, 0, "RELAY", "DIG", frame);
     },
     {{3, "{L2DIGI} <SwitchDigi> Adding Call(DIG) and pushing Call(WIDE2-2)"},
      {4, "{L2DIGI} <SwitchDigi> Path full, Call(DIG) not added"},
      {4, "{L2DIGI} <SwitchDigi> Added (WIDE2-1)"},
      {5, "{L2DIGI} Last Call of the Frame, Complete the frame"},
      {4, "{L2DIGI} <SwitchDigi> Completing the frame from offset N(72) total Old Frame Length(75)"},
      {4, "{L2DIGI} Completed the APRS Digi SwitchOver"},
      {4, "{L2DIGI} <AddDigi> Adding Call(DIG) and pushing Call(RELAY)"},
      {4, "{L2DIGI} <AddDigi> Path full, Call(DIG) not added"}}},
    {"Send",
     [](PolicyFixture& f) {
         SetListeners(f.tables, {MakeListener(1, 2, "RELAY")});
         f.repeater.OnHop(1, ax25::DecodeFrame(RawFrame("N0CALL>APRS,RELAY*:hi")), 0);
     },
     {{4, "{L2DIGI} <Send> Frame Port(2) From(N0CALL) To(APRS) Digi(RELAY) L2(N0DIG)"}}},
    {"CacheAReplyAndTick",
     [](PolicyFixture& f) {
         f.cache.Keep(1, "N0CALL", 2, "APRS", RawFrame("N0CALL>APRS,RELAY*:a"));
         f.cache.Keep(2, "APRS", 1, "N0CALL", RawFrame("APRS>N0CALL,RELAY*:b"));
         f.loop.AdvanceMs(f.cache.TimeOut());
     },
     {{2, "{SMART} Caching Port(1) From(N0CALL) -> Port(2) To(APRS)"},
      {5, "{SMART} New Cached block Allocated"},
      {2, "{SMART} Caching Port(2) From(APRS) -> Port(1) To(N0CALL)"},
      {5, "{SMART} Scanning on the LL"},
      {5, "{SMART} Previous Cached block destroyed"},
      {5, "{SMART} New Cached block Allocated"},
      {4, "{SMART} Timer Kick Caching Start"},
      {4, "{SMART} Reviewing Cached Port(1) From(N0CALL) -> Port(2) To(APRS)"},
      {4, "{SMART} Cache Expired killing entry"},
      {5, "{LL} Dlte Success (First, not unique)"},
      {4, "{SMART} Reviewing Cached Port(2) From(APRS) -> Port(1) To(N0CALL)"},
      {2, "{SMART} Frame X-Digied from Cache"},
      {4, "{SMART} Cache Expired killing entry"},
      {5, "{LL} Dlte Success (First, unique)"}}},
    {"CacheFull",
     [](PolicyFixture& f) {
         f.cache.SetLimit(1);
         f.cache.Keep(1, "N0CALL", 2, "APRS", RawFrame("N0CALL>APRS,RELAY*:a"));
         f.cache.Keep(1, "N0CALL-1", 2, "APRS", RawFrame("N0CALL-1>APRS,RELAY*:b"));
     },
     {{2, "{SMART} Caching Port(1) From(N0CALL) -> Port(2) To(APRS)"},
      {5, "{SMART} New Cached block Allocated"},
      {2, "{SMART} Caching Port(1) From(N0CALL-1) -> Port(2) To(APRS)"},
      {5, "{SMART} Scanning on the LL"},
      {1, "{SMART} Cache full Limit(1) oldest entries dropped Count(1)"},
      {5, "{SMART} New Cached block Allocated"}}},
};

INSTANTIATE_TEST_SUITE_P(Lines, LogLevels, ::testing::ValuesIn(levelCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::test
