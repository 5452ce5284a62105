#include <functional>
#include <string_view>

#include "digi/DigiFixture.h"

namespace kestrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class PathTest : public DigiFixture {
protected:
    PathTest() { Activate(); }

    using RewriteCall = std::function<bool(std::string_view frame, AddressRewrite& out)>;

    // Runs a rewrite on the frame and applies the field it gives, as the repeater does. The field
    // starts out holding an earlier rewrite: a refusal must leave none behind.
    bool Rewritten(std::string& frame, const RewriteCall& rewrite)
    {
        AddressRewrite field;
        field.Append(RawFrame("STALE>APRS,OLD*:x").substr(0, ax25::FrameView::DigipeaterAt(1)));
        field.Close(ax25::FrameView::DigipeaterAt(1), 1);
        const bool done = rewrite(frame, field);
        EXPECT_EQ(field.Present(), done) << "a refused rewrite leaves no field";
        if (done) {
            std::string out;
            field.ApplyTo(frame, out);
            EXPECT_EQ(ax25::DecodeFrame(out).Digipeaters(), field.Digipeaters()) << FrameText(out);
            frame = out;
        }
        return done;
    }

    bool AddDigi(bool uiOnly, const std::string& callToPush, const std::string& callToAdd, std::string& frame)
    {
        return Rewritten(frame, [&](std::string_view heard, AddressRewrite& out) {
            return paths.AddDigi(uiOnly, callToPush, callToAdd, heard, out);
        });
    }

    bool SwitchDigi(bool uiOnly, const std::string& newCall, const std::string& oldCall, const std::string& callToAdd,
                    std::string& frame)
    {
        return Rewritten(frame, [&](std::string_view heard, AddressRewrite& out) {
            return paths.SwitchDigi(uiOnly, newCall, oldCall, callToAdd, heard, out);
        });
    }

    bool ReplaceDigi(const std::string& oldCall, const std::string& callToAdd, std::string& frame)
    {
        return Rewritten(frame, [&](std::string_view heard, AddressRewrite& out) {
            return paths.ReplaceDigi(oldCall, callToAdd, heard, out);
        });
    }
};

struct DigiPathCase {
    const char* path;
    bool result;
    const char* last;
    const char* next;
};

TEST_F(PathTest, DigiPathReportsTheLastRepeatedAndTheNextDigipeater)
{
    const DigiPathCase cases[] = {
        {"N0CALL>APRS,AAA*,BBB*,CCC:x", true, "BBB", "CCC"},
        {"N0CALL>APRS,AAA*,BBB*:x", false, "BBB", ""},
        {"N0CALL>APRS,AAA,BBB:x", true, "", "AAA"},
        {"N0CALL>APRS,WIDE1-1*,WIDE2-1:x", true, "WIDE1-1", "WIDE2-1"},
        {"N0CALL>APRS:a frame without a path", false, "", ""},
    };
    for (const DigiPathCase& c : cases) {
        std::string last = "old";
        std::string next = "old";
        EXPECT_EQ(paths.DigiPath(RawFrame(c.path), last, next), c.result) << c.path;
        EXPECT_EQ(last, c.last) << c.path;
        EXPECT_EQ(next, c.next) << c.path;
    }
}

TEST_F(PathTest, DigiPathLogsWhyNoDigipeaterIsNext)
{
    std::string last, next;
    paths.DigiPath(RawFrame("N0CALL>APRS,AAA*,BBB*:x"), last, next);
    EXPECT_THAT(LoggedStarting("{L2DIGI}"),
                ElementsAre("{L2DIGI} <DigiPath>", "{L2DIGI} Last Call of the Frame, Complete the frame",
                            "{L2DIGI} Completed the frame without a NEXT digi"));
    ClearLog();
    // AAA* without end mark, then less than a whole address.
    paths.DigiPath(RawFrame("N0CALL>APRS,AAA*,BBB:x").substr(0, 25), last, next);
    EXPECT_THAT(LoggedStarting("{L2DIGI}"),
                ElementsAre("{L2DIGI} <DigiPath>", "{L2DIGI} Frame Processed Completed without processing"));
}

struct MarkCase {
    const char* path;
    const char* call;
    bool result;
    const char* after;
};

TEST_F(PathTest, MarkDigiMarksOnlyTheNextDigipeater)
{
    const MarkCase cases[] = {
        {"N0CALL>APRS,AAA*,BBB,CCC:x", "BBB", true, "N0CALL>APRS,AAA*,BBB*,CCC:x"},
        // CCC is further down the path than the next digipeater BBB.
        {"N0CALL>APRS,AAA*,BBB,CCC:x", "CCC", false, "N0CALL>APRS,AAA*,BBB,CCC:x"},
        {"N0CALL>APRS,AAA*,BBB*:x", "BBB", false, "N0CALL>APRS,AAA*,BBB*:x"},
        {"N0CALL>APRS,WIDE2-2:x", "WIDE2", false, "N0CALL>APRS,WIDE2-2:x"},
    };
    for (const MarkCase& c : cases) {
        std::string frame = RawFrame(c.path);
        EXPECT_EQ(paths.MarkDigi(frame, c.call), c.result) << c.path << " " << c.call;
        EXPECT_EQ(FrameText(frame), c.after) << c.path << " " << c.call;
    }
}

TEST_F(PathTest, AFrameWithoutAPathHasNoDigipeaterEvenWhenItsInformationLooksLikeOne)
{
    // The information field holds the bytes of an address for AAA.
    const std::string pathless = RawFrame("N0CALL>APRS:") + Address("AAA") + "tail";
    std::string frame = pathless;
    std::string last, next;
    EXPECT_FALSE(paths.DigiPath(frame, last, next));
    EXPECT_EQ(next, "");
    EXPECT_FALSE(paths.MarkDigi(frame, "AAA"));
    EXPECT_FALSE(AddDigi(0, "AAA", "DIG", frame));
    EXPECT_FALSE(SwitchDigi(0, "AAA-1", "AAA", "DIG", frame));
    EXPECT_EQ(frame, pathless);
}

TEST_F(PathTest, MarkDigiLogsTheComparison)
{
    std::string frame = RawFrame("N0CALL>APRS,AAA*,BBB,CCC:x");
    paths.MarkDigi(frame, "BBB");
    EXPECT_THAT(LoggedStarting("{L2DIGI}"),
                ElementsAre("{L2DIGI} <MarkDigi>", "{L2DIGI} DigiPath(AAA) Already Marked as DIGIED",
                            "{L2DIGI} DigiPath(BBB) <-> To Mark(BBB)",
                            "{L2DIGI} CallSign(BBB) Marked as HAS BEEN DIGIED BY on Path"));
}

// One rewrite: either AddDigi (no new call) or SwitchDigi.
struct RewriteCase {
    const char* name;
    const char* path;
    std::uint8_t control;
    std::uint8_t uiOnly;
    const char* newCall;  // nullptr: AddDigi
    const char* oldCall;  // the call to push for AddDigi
    const char* callToAdd;
    bool result;
    const char* after;
};

class Rewrite : public PathTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(Rewrite, ChangesThePathOrLeavesTheFrameAlone)
{
    const RewriteCase& c = GetParam();
    std::string frame = RawFrame(c.path, c.control);
    const std::string before = frame;
    const bool result = c.newCall == nullptr ? AddDigi(c.uiOnly, c.oldCall, c.callToAdd, frame)
                                             : SwitchDigi(c.uiOnly, c.newCall, c.oldCall, c.callToAdd, frame);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(FrameText(frame), c.after);
    if (!c.result)
        EXPECT_EQ(frame, before);
    else
        EXPECT_EQ(static_cast<std::uint8_t>(frame[frame.size() - 4]), c.control) << "control byte kept";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Rewrite,
    ::testing::Values(
        RewriteCase{"AddPushesTheCallToRepeatAgain", "N0CALL>APRS,RELAY*:hi", 0x03, 0, nullptr, "RELAY", "DIG-1", true,
                    "N0CALL>APRS,DIG-1*,RELAY:hi"},
        RewriteCase{"AddInFrontOfEveryPushedCall", "N0CALL>APRS,RELAY*,WIDE2-1,RELAY:hi", 0x03, 0, nullptr, "RELAY",
                    "DIG-1", true, "N0CALL>APRS,DIG-1*,RELAY,WIDE2-1,DIG-1*,RELAY:hi"},
        RewriteCase{"AddRefusedWhenAlreadyRepeatedByMe", "N0CALL>APRS,DIG-1*,RELAY*:hi", 0x03, 0, nullptr, "RELAY",
                    "DIG-1", false, "N0CALL>APRS,DIG-1*,RELAY*:hi"},
        RewriteCase{"AddWithoutThePushedCallKeepsThePath", "N0CALL>APRS,WIDE1-1*,WIDE2-1:hi", 0x03, 0, nullptr, "RELAY",
                    "DIG-1", true, "N0CALL>APRS,WIDE1-1*,WIDE2-1:hi"},
        RewriteCase{"SwitchReplacesTheLastAddress", "N0CALL>APRS,WIDE2-2*:hi", 0x03, 0, "WIDE2-1", "WIDE2-2", "DIG",
                    true, "N0CALL>APRS,DIG*,WIDE2-1:hi"},
        RewriteCase{"SwitchInTheMiddle", "N0CALL>APRS,WIDE2-2,TRACE3-3:hi", 0x03, 0, "WIDE2-1", "WIDE2-2", "DIG", true,
                    "N0CALL>APRS,DIG*,WIDE2-1,TRACE3-3:hi"},
        RewriteCase{"SwitchRefusedWhenAlreadyRepeatedByMe", "N0CALL>APRS,DIG*,WIDE2-2*:hi", 0x03, 0, "WIDE2-1",
                    "WIDE2-2", "DIG", false, "N0CALL>APRS,DIG*,WIDE2-2*:hi"},
        // AX.25 carries eight digipeaters at most: a full path counts down in place, keeping the mark.
        RewriteCase{"SwitchOnEightCountsDownInPlace", "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,WIDE2-2*:hi", 0x03, 0,
                    "WIDE2-1", "WIDE2-2", "DIG", true, "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,WIDE2-1:hi"},
        RewriteCase{"SwitchOnEightInTheMiddle", "N0CALL>APRS,A1*,WIDE2-2*,A3,A4,A5,A6,A7,A8:hi", 0x03, 0, "WIDE2-1",
                    "WIDE2-2", "DIG", true, "N0CALL>APRS,A1*,WIDE2-1,A3,A4,A5,A6,A7,A8:hi"},
        RewriteCase{"SwitchOnSevenFillsThePath", "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,WIDE2-2*:hi", 0x03, 0, "WIDE2-1",
                    "WIDE2-2", "DIG", true, "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,DIG*,WIDE2-1:hi"},
        // The second address of the old call finds the path full; it keeps its own (absent) mark.
        RewriteCase{"SwitchOnSevenRoomForOneOfTwo", "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,WIDE2-2*,WIDE2-2:hi", 0x03, 0,
                    "WIDE2-1", "WIDE2-2", "DIG", true, "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,DIG*,WIDE2-1,WIDE2-1:hi"},
        RewriteCase{"AddOnEightRefused", "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,RELAY*:hi", 0x03, 0, nullptr, "RELAY",
                    "DIG", false, "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,RELAY*:hi"},
        RewriteCase{"AddOnSevenFillsThePath", "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,RELAY*:hi", 0x03, 0, nullptr,
                    "RELAY", "DIG", true, "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,DIG*,RELAY:hi"},
        RewriteCase{"AddOnSevenNoRoomForTwo", "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,RELAY*,RELAY:hi", 0x03, 0, nullptr,
                    "RELAY", "DIG", false, "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,RELAY*,RELAY:hi"},
        RewriteCase{"SwitchOnElevenRefused", "N0CALL>APRS,WIDE2-2*,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11:hi", 0x03, 0,
                    "WIDE2-1", "WIDE2-2", "DIG", false, "N0CALL>APRS,WIDE2-2*,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11:hi"},
        RewriteCase{"UIOnlyPassesAUIFrameWithPollBit", "N0CALL>APRS,WIDE2-2*:hi", 0x13, 1, "WIDE2-1", "WIDE2-2", "DIG",
                    true, "N0CALL>APRS,DIG*,WIDE2-1:hi"},
        RewriteCase{"UIOnlyRefusesAnIFrame", "N0CALL>APRS,WIDE2-2*:hi", 0x00, 1, "WIDE2-1", "WIDE2-2", "DIG", false,
                    "N0CALL>APRS,WIDE2-2*:hi"},
        RewriteCase{"UIOnlyRefusesAnIFrameInAddDigi", "N0CALL>APRS,RELAY*:hi", 0x10, 1, nullptr, "RELAY", "DIG", false,
                    "N0CALL>APRS,RELAY*:hi"},
        RewriteCase{"UIOnlyOffPassesAnIFrame", "N0CALL>APRS,WIDE2-2*:hi", 0x00, 0, "WIDE2-1", "WIDE2-2", "DIG", true,
                    "N0CALL>APRS,DIG*,WIDE2-1:hi"},
        // A call of more than six characters does not fit an address.
        RewriteCase{"ACallTooLongForAnAddressChangesNothing", "N0CALL>APRS,WIDE2-2*:hi", 0x03, 0, "WIDE2-1", "WIDE2-2",
                    "TOOLONG", false, "N0CALL>APRS,WIDE2-2*:hi"},
        RewriteCase{"AnEmptyCallToAddChangesNothing", "N0CALL>APRS,RELAY*:hi", 0x03, 0, nullptr, "RELAY", "", false,
                    "N0CALL>APRS,RELAY*:hi"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplaceCase {
    const char* path;
    const char* oldCall;
    const char* callToAdd;
    bool result;
    const char* after;
};

TEST_F(PathTest, ReplaceDigiPutsTheCallInPlaceOfTheHopJustRepeated)
{
    const ReplaceCase cases[] = {
        {"N0CALL>APRS,WIDE2-1*:hi", "WIDE2-1", "DIG-1", true, "N0CALL>APRS,DIG-1*:hi"},
        {"N0CALL>APRS,WIDE1-1*,WIDE2-1:hi", "WIDE1-1", "DIG", true, "N0CALL>APRS,DIG*,WIDE2-1:hi"},
        {"N0CALL>APRS,FILL*,WIDE2-1*:hi", "WIDE2-1", "DIG", true, "N0CALL>APRS,FILL*,DIG*:hi"},
        // The hop is the last repeated address of the call; one not repeated is a hop still to come.
        {"N0CALL>APRS,WIDE2-1*,WIDE2-1*:hi", "WIDE2-1", "DIG", true, "N0CALL>APRS,WIDE2-1*,DIG*:hi"},
        {"N0CALL>APRS,WIDE2-1*,WIDE2-1:hi", "WIDE2-1", "DIG", true, "N0CALL>APRS,DIG*,WIDE2-1:hi"},
        {"N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,WIDE2-1*:hi", "WIDE2-1", "DIG", true,
         "N0CALL>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,DIG*:hi"},
        {"N0CALL>APRS,WIDE2-1:hi", "WIDE2-1", "DIG", false, "N0CALL>APRS,WIDE2-1:hi"},
        {"N0CALL>APRS,RELAY*:hi", "WIDE2-1", "DIG", false, "N0CALL>APRS,RELAY*:hi"},
        {"N0CALL>APRS,DIG*,WIDE2-1*:hi", "WIDE2-1", "DIG", false, "N0CALL>APRS,DIG*,WIDE2-1*:hi"},
        {"N0CALL>APRS,WIDE2-1*:hi", "WIDE2-1", "TOOLONG", false, "N0CALL>APRS,WIDE2-1*:hi"},
    };
    for (const ReplaceCase& c : cases) {
        std::string frame = RawFrame(c.path, 0x13);
        const std::size_t size = frame.size();
        EXPECT_EQ(ReplaceDigi(c.oldCall, c.callToAdd, frame), c.result) << c.path;
        EXPECT_EQ(FrameText(frame), c.after) << c.path;
        EXPECT_EQ(frame.size(), size) << c.path;
        EXPECT_EQ(static_cast<std::uint8_t>(frame[frame.size() - 4]), 0x13) << c.path << ": control byte kept";
    }
}

TEST_F(PathTest, AddDigiLogsEachStep)
{
    std::string frame = RawFrame("N0CALL>APRS,RELAY*:hi");
    ASSERT_TRUE(AddDigi(0, "RELAY", "DIG-1", frame));
    EXPECT_THAT(LoggedStarting("{L2DIGI}"),
                ElementsAre("{L2DIGI} <AddDigi> Adding Call(DIG-1) and pushing Call(RELAY)",
                            "{L2DIGI} <AddDigi> Added (DIG-1)", "{L2DIGI} Last Call of the Frame, Complete the frame",
                            "{L2DIGI} <AddDigi> Completing the frame from offset N(23) total Old Frame Length(26)",
                            "{L2DIGI} Completed the APRS Digi SwitchOver"));
}

TEST_F(PathTest, SwitchDigiLogsEachStep)
{
    std::string frame = RawFrame("N0CALL>APRS,WIDE2-2*:hi");
    ASSERT_TRUE(SwitchDigi(0, "WIDE2-1", "WIDE2-2", "DIG", frame));
    EXPECT_THAT(LoggedStarting("{L2DIGI}"),
                ElementsAre("{L2DIGI} <SwitchDigi> Adding Call(DIG) and pushing Call(WIDE2-2)",
                            "{L2DIGI} <SwitchDigi> Added (DIG)", "{L2DIGI} <SwitchDigi> Added (WIDE2-1)",
                            "{L2DIGI} Last Call of the Frame, Complete the frame",
                            "{L2DIGI} <SwitchDigi> Completing the frame from offset N(23) total Old Frame Length(26)",
                            "{L2DIGI} Completed the APRS Digi SwitchOver"));
}

TEST_F(PathTest, RefusedRewritesSayWhy)
{
    struct Case {
        std::function<bool(std::string&)> rewrite;
        const char* path;
        std::uint8_t control;
        const char* line;
    };
    const Case cases[] = {
        {[&](std::string& f) { return AddDigi(0, "RELAY", "DIG", f); }, "N0CALL>APRS,DIG*,RELAY*:hi", 0x03,
         "{L2DIGI} Already digied by me, get away"},
        {[&](std::string& f) { return SwitchDigi(1, "WIDE2-1", "WIDE2-2", "DIG", f); }, "N0CALL>APRS,WIDE2-2*:hi", 0x00,
         "{L2DIGI} Only <UI> Frames allowed"},
        {[&](std::string& f) { return SwitchDigi(0, "WIDE2-1", "WIDE2-2", "TOOLONG", f); }, "N0CALL>APRS,WIDE2-2*:hi",
         0x03, "{L2DIGI} Exception on SwitchDigi Module"},
        {[&](std::string& f) { return AddDigi(0, "RELAY", "", f); }, "N0CALL>APRS,RELAY*:hi", 0x03,
         "{L2DIGI} Exception on AddDigi Module"},
        {[&](std::string& f) { return ReplaceDigi("WIDE2-1", "DIG", f); }, "N0CALL>APRS,DIG*,WIDE2-1*:hi", 0x03,
         "{L2DIGI} Already digied by me, get away"},
        {[&](std::string& f) { return ReplaceDigi("WIDE2-1", "TOOLONG", f); }, "N0CALL>APRS,WIDE2-1*:hi", 0x03,
         "{L2DIGI} Exception on ReplaceDigi Module"},
    };
    for (const Case& c : cases) {
        ClearLog();
        std::string frame = RawFrame(c.path, c.control);
        EXPECT_FALSE(c.rewrite(frame)) << c.line;
        EXPECT_THAT(Logged(), Contains(c.line));
    }
}

TEST_F(PathTest, TheUIRefusalIsLoggedAtLevelThreeByAddDigiAndFourBySwitchDigi)
{
    paths.Log().Trace = 3;
    std::string frame = RawFrame("N0CALL>APRS,RELAY*:hi", 0x00);
    EXPECT_FALSE(AddDigi(1, "RELAY", "DIG", frame));
    EXPECT_THAT(Logged(), Contains("{L2DIGI} Only <UI> Frames allowed"));
    ClearLog();
    EXPECT_FALSE(SwitchDigi(1, "WIDE2-1", "RELAY", "DIG", frame));
    EXPECT_THAT(Logged(), Not(Contains("{L2DIGI} Only <UI> Frames allowed")));
}

TEST_F(PathTest, TheUIOnlyCheckOfTheAPRSRoad)
{
    struct Case {
        std::uint8_t control;
        std::uint8_t uiOnly;
        bool allowed;
    };
    const Case cases[] = {{0x03, 1, true}, {0x13, 1, true}, {0x00, 1, false}, {0x3F, 1, false}, {0x00, 0, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(paths.UIFrameAllowed(c.uiOnly, RawFrame("N0CALL>APRS,RELAY*:hi", c.control)), c.allowed)
            << int(c.control) << " " << int(c.uiOnly);
    }
    // The address field does not end inside the frame: there is no control byte to be a UI one.
    EXPECT_FALSE(paths.UIFrameAllowed(1, RawFrame("N0CALL>APRS,RELAY*,WIDE2-1:hi").substr(0, 25)));
}

TEST_F(PathTest, PathOperationsDoNothingWhileInactive)
{
    paths.SetActive(false);
    std::string frame = RawFrame("N0CALL>APRS,AAA,BBB:x");
    const std::string before = frame;
    std::string last = "kept", next = "kept";
    EXPECT_FALSE(paths.DigiPath(frame, last, next));
    EXPECT_EQ(last, "kept");
    EXPECT_EQ(next, "kept");
    EXPECT_FALSE(paths.MarkDigi(frame, "AAA"));
    EXPECT_FALSE(AddDigi(0, "AAA", "DIG", frame));
    EXPECT_FALSE(SwitchDigi(0, "AAA-1", "AAA", "DIG", frame));
    EXPECT_EQ(frame, before);
    const std::string marked = RawFrame("N0CALL>APRS,AAA*,BBB:x");
    frame = marked;
    EXPECT_FALSE(ReplaceDigi("AAA", "DIG", frame));
    EXPECT_EQ(frame, marked);
    EXPECT_THAT(Logged(), ::testing::IsEmpty());
}

TEST_F(PathTest, EveryCutOfAFrameIsRefusedWithoutReadingPastIt)
{
    const std::string whole = RawFrame("N0CALL>APRS,AAA*,WIDE2-2,CCC:x");
    for (std::size_t length = 0; length < whole.size() - 2; ++length) {
        std::string frame = whole.substr(0, length);
        std::string last, next;
        paths.DigiPath(frame, last, next);
        paths.MarkDigi(frame, "WIDE2-2");
        frame = whole.substr(0, length);
        // No cut holds the whole address field, so no rewrite can complete.
        EXPECT_FALSE(AddDigi(0, "WIDE2-2", "DIG", frame)) << length;
        EXPECT_FALSE(SwitchDigi(0, "WIDE2-1", "WIDE2-2", "DIG", frame)) << length;
        EXPECT_FALSE(ReplaceDigi("AAA", "DIG", frame)) << length;
        EXPECT_EQ(frame, whole.substr(0, length));
    }
    EXPECT_THAT(LoggedStarting("{L2DIGI} Exception"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kestrel::test
