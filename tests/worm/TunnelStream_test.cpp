/*
 * Feeds hand-built tunnel messages to TunnelStream and compares what comes out, as text, with what
 * is expected. A message is a 36-byte header followed by its data, and a recording handler turns
 * each decoded one into a line of events, so content and order are checked together. The cut tests
 * split one captured stream at each position, and the table tests put a marker message behind each
 * case to show that the stream is still in step. The last groups cover log lines, failing handlers
 * and BuildTunnelMessage, the writing side.
 */
#include "worm/TunnelStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/AgwBytes.h"
#include "support/LogCapture.h"

namespace kestrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One text per message a stream handed on, in order.
struct Recorder : TunnelMessageHandler {
    // The first letter tells the callbacks apart, and the calls stand in angle brackets so that an
    // empty one still shows, as in "D <NEXT><> 21".
    std::vector<std::string> events;

    void OnFrame(const std::string& from, const std::string& to, const std::string& frame) override
    {
        events.push_back("D <" + from + "><" + to + "> " + test::Hex(frame));
    }
    void OnAnnouncement(const std::string& from, int port) override
    {
        events.push_back("Z <" + from + "> " + std::to_string(port));
    }
    void OnWarning(const std::string& from, const std::string& text, int code) override
    {
        events.push_back("W <" + from + "> " + std::to_string(code) + ":" + text);
    }
};

// What a peer's client writes when a route comes up, and a warning a peer might answer with.
std::string capturedStream()
{
    // The lengths 2 and 13 are given to std::string because the frame starts with a zero byte,
    // where a plain literal would end. The three messages take 38, 49 and 53 bytes, 140 in all.
    // The first call is in lower case to show that the stream upper-cases it.
    return test::AgwMessage('Z', 0, std::string("\x56\x1f", 2), "n0call-10", "N1CALL-10") +
           test::AgwMessage('D', 0, std::string("\x00\x82\xa0\x9c\x66\x86\x82\x98\x61\x03\xf0hi", 13), "N0CALL-10",
                            "N1CALL-10") +
           test::AgwMessage('W', 0, "5Route table full", "N1CALL-10");
}

// The port is sent low byte first: 0x56 + 0x1F * 256 = 86 + 7936 = 8022. The warning's code is the
// character code of its first byte, so '5' gives 53, and the rest is the text.
const std::vector<std::string> capturedEvents = {
    "Z <N0CALL-10> 8022",
    "D <N0CALL-10><N1CALL-10> 00 82 A0 9C 66 86 82 98 61 03 F0 68 69",
    "W <N1CALL-10> 53:Route table full",
};

class TunnelStreamCuts : public ::testing::Test {
protected:
    Logger log;  // silent: thousands of cuts
    Recorder recorder;
    std::vector<std::string>& events = recorder.events;
    TunnelStream stream{log, TunnelStream::Side::Client, recorder};
    std::string bytes = capturedStream();

    // The stream fed in the pieces the cuts make, from a clean state.
    void feed(std::initializer_list<std::size_t> cuts)
    {
        events.clear();
        // Each run has to start at a message boundary: bytes left over from the run before would
        // be read as the start of this one's header.
        stream.Clear();
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            // A cut at 0, or two equal cuts, stores an empty piece, so the stream must also take a
            // read of no bytes. Cuts have to be given in rising order.
            stream.Store(std::string_view(bytes).substr(at, cut - at));
            at = cut;
        }
        stream.Store(std::string_view(bytes).substr(at));
    }
};

TEST_F(TunnelStreamCuts, EveryCutGivesTheSameEventsInOrder)
{
    feed({});
    ASSERT_EQ(events, capturedEvents);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        feed({cut});
        ASSERT_EQ(events, capturedEvents) << "cut at " << cut;
    }
}

TEST_F(TunnelStreamCuts, EveryPairOfCutsGivesTheSameEventsInOrder)
{
    // With 140 bytes there are 141 places to cut and 141 * 142 / 2 = 10011 pairs, among them pairs
    // that split both the header and the data of one message. ASSERT stops at the first pair that
    // fails.
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
        for (std::size_t second = first; second <= bytes.size(); ++second) {
            feed({first, second});
            ASSERT_EQ(events, capturedEvents) << "cuts at " << first << " and " << second;
        }
    }
}

TEST_F(TunnelStreamCuts, FrameIsDecodedOnceAfterItsLastPiece)
{
    // The header in reads of 20 and 16 bytes, the data in three.
    bytes = test::AgwMessage('D', 0, "abcdefghi", "A", "B");
    // The message is 36 + 9 = 45 bytes: 20 ends inside the header, 36 is the header without data,
    // and 39 and 42 leave six and three data bytes to come.
    const std::size_t cuts[] = {20, 36, 39, 42};
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        stream.Store(std::string_view(bytes).substr(at, cut - at));
        at = cut;
        EXPECT_THAT(events, IsEmpty()) << "after " << cut << " bytes";
    }
    stream.Store(std::string_view(bytes).substr(at));
    EXPECT_THAT(events, ElementsAre("D <A><B> 61 62 63 64 65 66 67 68 69"));
}

TEST_F(TunnelStreamCuts, ThirdMessageOfAReadWaitsForTheNext)
{
    // This is all but the last byte of the 140, so the warning lacks one character. The two
    // messages before it must come out at once and not wait for it.
    stream.Store(std::string_view(bytes).substr(0, bytes.size() - 1));
    EXPECT_EQ(events, std::vector<std::string>(capturedEvents.begin(), capturedEvents.begin() + 2));
    stream.Store(std::string_view(bytes).substr(bytes.size() - 1));
    EXPECT_EQ(events, capturedEvents);
}

TEST_F(TunnelStreamCuts, ClearForgetsAPartialMessage)
{
    // The announcement, then part of the frame.
    stream.Store(std::string_view(bytes).substr(0, 50));
    // The 50 bytes are the 38 of the announcement and 12 of the next header. Without Clear those
    // 12 would be joined to the message below, and its header would be read from the wrong place.
    stream.Clear();
    events.clear();
    stream.Store(test::AgwMessage('D', 0, "x", "A", "B"));
    EXPECT_THAT(events, ElementsAre("D <A><B> 78"));
}

// One message and the events it gives on a client.
struct MessageCase {
    const char* name;
    std::string message;
    std::vector<std::string> events;
};

// The length field starts at byte 28, low byte first, and only bytes 28 and 29 count. With two
// data bytes, a reader of all four would get 0x02010002 and wait for some 33 million bytes.
std::string withHighBytes(std::string message)
{
    // Bytes 30 to 35: the high half of the length and the user field.
    message.replace(30, 6, "\x01\x02\x03\x04\x05\x06");
    return message;
}

// An empty list means that the message is consumed without an event. A warning's first byte gives
// its character code if it is a digit ('7' gives 55) and 0 if it is a letter, and is left out of
// the text in both cases. An announcement needs two bytes and ignores more: FF FF 01 gives 65535.
const MessageCase messageCases[] = {
    {"EmptyFrameIsDecodedWithoutWaiting", test::AgwMessage('D', 0, "", "A", "B"), {"D <A><B> "}},
    {"CallsAreUpperCased", test::AgwMessage('D', 0, "x", "n0call-1", "wide1-1"), {"D <N0CALL-1><WIDE1-1> 78"}},
    {"CallOfTenCharactersFillsItsFieldAndIsReadWhole",
     test::AgwMessage('D', 0, "x", "N0CALL-123", "ABCDEFGHIJ"),
     {"D <N0CALL-123><ABCDEFGHIJ> 78"}},
    {"HighLengthAndUserBytesAreIgnored", withHighBytes(test::AgwMessage('D', 0, "xy", "A", "B")), {"D <A><B> 78 79"}},
    {"PortBytePlaysNoPart", test::AgwMessage('D', 7, "x", "A", "B"), {"D <A><B> 78"}},
    {"AnnouncementOfPort8022", test::AgwMessage('Z', 0, std::string("\x56\x1f", 2), "A"), {"Z <A> 8022"}},
    {"AnnouncementReadsTwoBytesOnly", test::AgwMessage('Z', 0, std::string("\xff\xff\x01", 3), "A"), {"Z <A> 65535"}},
    {"AnnouncementOfOneByteRaisesNothing", test::AgwMessage('Z', 0, "V", "A"), {}},
    {"WarningWithDigitCodeGivesTheCharactersCode", test::AgwMessage('W', 0, "5Busy", "A"), {"W <A> 53:Busy"}},
    {"WarningWithDigitZero", test::AgwMessage('W', 0, "0ok", "A"), {"W <A> 48:ok"}},
    {"WarningWithLetterCodeGivesZero", test::AgwMessage('W', 0, "XBusy", "A"), {"W <A> 0:Busy"}},
    {"WarningOfOneByteHasNoText", test::AgwMessage('W', 0, "7", "A"), {"W <A> 55:"}},
    {"WarningWithoutDataRaisesNothing", test::AgwMessage('W', 0, "", "A"), {}},
    {"OtherKindsAreConsumed", test::AgwMessage('K', 0, "zz", "A") + test::AgwMessage('d', 0), {}},
};

class TunnelStreamMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(TunnelStreamMessage, GivesItsEventsAndLeavesTheStreamInStep)
{
    Logger log;
    Recorder recorder;
    TunnelStream stream(log, TunnelStream::Side::Client, recorder);
    // The marker goes in with the same read. If the case took one byte too many or too few, the
    // marker's header would be misread and the last event would be missing or different.
    stream.Store(GetParam().message + test::AgwMessage('D', 0, "!", "NEXT"));
    std::vector<std::string> expected = GetParam().events;
    expected.push_back("D <NEXT><> 21");
    EXPECT_EQ(recorder.events, expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TunnelStreamMessage, ::testing::ValuesIn(messageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TunnelStreamServer, ReadsFramesAndAnnouncementsAndConsumesWarnings)
{
    Logger log;
    Recorder recorder;
    TunnelStream stream(log, TunnelStream::Side::Server, recorder);
    // The warning is the third message, so the marker behind it shows that the server skips its 17
    // data bytes as well as its header.
    stream.Store(capturedStream() + test::AgwMessage('D', 0, "!", "NEXT"));
    EXPECT_THAT(recorder.events, ElementsAre(capturedEvents[0], capturedEvents[1], "D <NEXT><> 21"));
}

// The level 5 lines of each side: the server's frame line has its own tag, the announcement line
// is the client's on both.
TEST(TunnelStreamLines, EachSideLogsTheKindsItReads)
{
    const struct {
        TunnelStream::Side side;
        std::vector<std::string> lines;
    } rows[] = {
        {TunnelStream::Side::Server, {"{L2WC} Worm Message <Z>", "{L2WS} Worm Message <D>", " |"}},
        {TunnelStream::Side::Client,
         {"{L2WC} Worm Message <Z>", "{L2WC} Worm Message <D>", " |", "{L2WC} Worm Message <W>"}},
    };
    for (const auto& row : rows) {
        test::LogCapture capture;
        Logger log("YES", 5, capture.FileName());
        Recorder recorder;
        TunnelStream stream(log, row.side, recorder);
        stream.Store(capturedStream());
        const std::vector<std::string> lines = capture.Messages();
        ASSERT_EQ(lines.size(), row.lines.size());
        // Only the start of each line is compared; " |" stands for the second line that a frame
        // logs.
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].substr(0, row.lines[i].size()), row.lines[i]) << "line " << i;
    }
}

// A router that fails on the frame "bad" and on every announcement.
struct FailingRouter : TunnelMessageHandler {
    std::vector<std::string> frames;

    void OnFrame(const std::string&, const std::string&, const std::string& frame) override
    {
        if (frame == "bad")
            throw std::runtime_error("router failed");
        frames.push_back(frame);
    }
    void OnAnnouncement(const std::string&, int) override { throw std::runtime_error("router failed"); }
};

// A handler that fails drops its message with the side's line; the messages after it are read.
TEST(TunnelStreamFailures, FailedMessageIsDroppedAndTheConnectionReadsOn)
{
    const struct {
        TunnelStream::Side side;
        const char* line;
    } rows[] = {
        {TunnelStream::Side::Server, "{L2} Exception on Module Decode (FrameD)"},
        {TunnelStream::Side::Client, "{L2} Exception on Module TL2.Decode (FrameK)"},
    };
    for (const auto& row : rows) {
        test::LogCapture capture;
        Logger log("YES", 1, capture.FileName());
        FailingRouter router;
        TunnelStream stream(log, row.side, router);
        // Each callback fails once, with a good frame behind them in the same read: the exception
        // must neither leave Store nor cost the bytes that follow.
        stream.Store(test::AgwMessage('D', 0, "bad") + test::AgwMessage('Z', 0, "\x56\x1f") +
                     test::AgwMessage('D', 0, "good"));
        EXPECT_THAT(router.frames, ElementsAre("good"));
        EXPECT_THAT(capture.Messages(), ElementsAre(row.line, row.line));
    }
}

TEST(BuildTunnelMessage, LaysOutTheHeaderAsTheReceiverReadsIt)
{
    const std::string message = BuildTunnelMessage(0, "N0CALL-10", "N1CALL-10", 'Z', 2, std::string("\x56\x1f", 2));
    ASSERT_EQ(message.size(), 38u);
    EXPECT_EQ(test::Hex(message.substr(0, 8)), "00 00 00 00 5A 00 00 00");
    EXPECT_EQ(message.substr(8, 10), std::string("N0CALL-10\0", 10));
    EXPECT_EQ(message.substr(18, 10), std::string("N1CALL-10\0", 10));
    EXPECT_EQ(test::Hex(message.substr(28)), "02 00 00 00 00 00 00 00 56 1F");
}

TEST(BuildTunnelMessage, FieldsAsTheyAreWritten)
{
    // portByte is one less than the port, but port 0 stays 0, so 0 and 1 are written alike. A call
    // longer than ten characters loses its end and has no closing zero. The length 300 is 0x012C
    // and is written 2C 01.
    const struct {
        const char* name;
        int port;
        std::string from;
        std::size_t length;
        int portByte;
        std::string fromField;
        std::string lengthBytes;
    } rows[] = {
        {"PortZeroIsWrittenAsZero", 0, "A", 1, 0, std::string("A\0\0\0\0\0\0\0\0\0", 10), "01 00"},
        {"PortOneIsWrittenAsZero", 1, "A", 1, 0, std::string("A\0\0\0\0\0\0\0\0\0", 10), "01 00"},
        {"PortThreeIsWrittenAsTwo", 3, "A", 1, 2, std::string("A\0\0\0\0\0\0\0\0\0", 10), "01 00"},
        {"CallOfTwelveIsCutToTen", 0, "N0CALL-1234", 1, 0, "N0CALL-123", "01 00"},
        {"LengthLowByteFirst", 0, "A", 300, 0, std::string("A\0\0\0\0\0\0\0\0\0", 10), "2C 01"},
        {"LongestLength", 0, "A", 65535, 0, std::string("A\0\0\0\0\0\0\0\0\0", 10), "FF FF"},
    };
    for (const auto& row : rows) {
        const std::string data(row.length, 'd');
        const std::string message = BuildTunnelMessage(row.port, row.from, "B", 'D', row.length, data);
        const auto read = test::AgwMessages(message);
        ASSERT_EQ(read.size(), 1u) << row.name;
        EXPECT_EQ(read[0].portByte, row.portByte) << row.name;
        EXPECT_EQ(read[0].header.substr(8, 10), row.fromField) << row.name;
        EXPECT_EQ(test::Hex(read[0].header.substr(28, 2)), row.lengthBytes) << row.name;
        EXPECT_EQ(test::Hex(read[0].header.substr(30)), "00 00 00 00 00 00") << row.name;
        EXPECT_EQ(read[0].data, data) << row.name;
    }
}

TEST(BuildTunnelMessage, NoDataGivesTheHeaderAlone)
{
    EXPECT_EQ(BuildTunnelMessage(0, "A", "B", 'D', 0, "").size(), 36u);
}

// What one end builds, the other reads back the same.
TEST(BuildTunnelMessage, StreamReadsBackWhatWasBuilt)
{
    Logger log;
    Recorder recorder;
    TunnelStream stream(log, TunnelStream::Side::Client, recorder);
    stream.Store(BuildTunnelMessage(0, "N0CALL-10", "N1CALL-10", 'Z', 2, std::string("\x56\x1f", 2)) +
                 BuildTunnelMessage(0, "N0CALL-10", "N1CALL-10", 'D', 3, "abc"));
    EXPECT_THAT(recorder.events, ElementsAre("Z <N0CALL-10> 8022", "D <N0CALL-10><N1CALL-10> 61 62 63"));
}

}  // namespace
}  // namespace kestrel
