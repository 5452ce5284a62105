/*
 * Feeds hand-built AGW byte streams to MessageFramer and compares what it passes to its
 * MessageHandler with expected text. A test fills the std::function members of Hooks, gives pieces
 * of a stream to Store, and reads back the messages, broken headers or log lines collected on the
 * way. decodeWhole supplies the reference for the cut tests: the same stream stored in one call by
 * a new framer, a result that is itself checked against literal text. Where one framer serves many
 * rounds, Clear has to come before each round's first Store.
 */
#include "agw/MessageFramer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "agw/BrokenLengths.h"
#include "support/AgwBytes.h"
#include "support/LogCapture.h"

namespace kestrel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Hands what a framer cuts to the hooks a test sets.
struct Hooks : MessageHandler {
    // Either hook may stay empty. The overrides test for that first, because calling an empty
    // std::function throws std::bad_function_call, which would look like a failing handler.
    std::function<void(const agw::Header&, std::string_view)> message;
    std::function<void(std::uint32_t)> broken;

    void OnMessage(const agw::Header& header, std::string_view data) override
    {
        if (message)
            message(header, data);
    }
    void OnBrokenStream(std::uint32_t announced) override
    {
        if (broken)
            broken(announced);
    }
};

// Collects what the framer hands out as one text per message.
class FramerFixture : public ::testing::Test {
protected:
    FramerFixture()
    {
        // The message is recorded before onMessage runs, so a handler that clears or feeds the
        // framer finds its own message already in received. ViewFramer uses the opposite order.
        hooks.message = [this](const agw::Header& h, std::string_view data) {
            received.push_back(describe(h, data));
            if (onMessage)
                onMessage(h, data);
        };
    }

    // Gives text such as "D p1 pid240 <USER-1><N0CALL> 6:hello\r". The decoded port is one more
    // than the port given to AgwMessage, so 0 shows as p1. decodeWhole builds the same text, and
    // the two must stay alike because tests compare them.
    static std::string describe(const agw::Header& h, std::string_view data)
    {
        return std::string(1, h.kind) + " p" + std::to_string(h.port) + " pid" + std::to_string(h.pid) + " <" + h.from +
               "><" + h.to + "> " + std::to_string(h.length) + ":" + std::string(data);
    }

    Logger log;
    std::vector<std::string> received;
    std::function<void(const agw::Header&, std::string_view)> onMessage;
    Hooks hooks;
    MessageFramer framer{log, "{L2}", hooks};
};

// A stream as the engine might send it: messages of several kinds, empty ones among them, and one
// long enough to lie across any small piece.
std::string capturedStream()
{
    // 301 bytes: one zero, then 300 bytes counting up from 0. The cast wraps after 255, so every
    // byte value occurs and none may be taken for a delimiter.
    std::string raw(1, '\0');
    for (int i = 0; i < 300; ++i)
        raw += static_cast<char>(i);
    // Data with zero bytes is given with its size, since std::string would otherwise end at the
    // first zero of the literal. The 19 bytes of the G data are 18 characters and a zero.
    return test::AgwMessage('R', 0, std::string("\xd5\x07\0\0\x7f\0\0\0", 8)) +
           test::AgwMessage('G', 0, std::string("2;Port1 a;Port2 b;\0", 19)) +
           test::AgwMessage('X', 0, std::string(1, '\x01'), "N0CALL") + test::AgwMessage('m', 0) +
           test::AgwMessage('K', 1, raw, "N1CALL", "APRS") +
           test::AgwMessage('C', 0, "*** CONNECTED To Station USER-1\r", "USER-1", "N0CALL") +
           test::AgwMessage('D', 0, "hello\r", "USER-1", "N0CALL", 0xF0) + test::AgwMessage('y', 3);
}

std::vector<std::string> decodeWhole(const std::string& stream)
{
    std::vector<std::string> out;
    Logger log;
    Hooks hooks;
    hooks.message = [&out](const agw::Header& h, std::string_view data) {
        out.push_back(std::string(1, h.kind) + " p" + std::to_string(h.port) + " pid" + std::to_string(h.pid) + " <" +
                      h.from + "><" + h.to + "> " + std::to_string(h.length) + ":" + std::string(data));
    };
    MessageFramer framer(log, "{L2}", hooks);
    framer.Store(stream);
    return out;
}

TEST(AGWFramerStream, WholeStreamDecodesEveryMessageInOrder)
{
    const auto decoded = decodeWhole(capturedStream());
    ASSERT_EQ(decoded.size(), 8u);
    EXPECT_EQ(decoded[0].substr(0, 17), "R p1 pid0 <><> 8:");
    EXPECT_EQ(decoded[2], std::string("X p1 pid0 <N0CALL><> 1:\x01"));
    EXPECT_EQ(decoded[3], "m p1 pid0 <><> 0:");
    EXPECT_EQ(decoded[4].substr(0, 28), "K p2 pid0 <N1CALL><APRS> 301");
    EXPECT_EQ(decoded[6], "D p1 pid240 <USER-1><N0CALL> 6:hello\r");
    EXPECT_EQ(decoded[7], "y p4 pid0 <><> 0:");
}

// A framer and what it handed out, as decodeWhole writes it, each message's data read after the
// handler ran.
struct ViewFramer {
    ViewFramer()
    {
        hooks.message = [this](const agw::Header& h, std::string_view data) {
            // The handler runs before the data is copied into received. If feeding the framer from
            // it disturbed the bytes behind the view, the text built below would show it.
            if (onMessage)
                onMessage(h, data);
            received.push_back(std::string(1, h.kind) + " p" + std::to_string(h.port) + " pid" + std::to_string(h.pid) +
                               " <" + h.from + "><" + h.to + "> " + std::to_string(h.length) + ":" + std::string(data));
        };
    }
    Logger log;
    std::vector<std::string> received;
    std::function<void(const agw::Header&, std::string_view)> onMessage;
    Hooks hooks;
    MessageFramer framer{log, "{L2}", agw::MaxLength, hooks};
};

TEST(AGWFramerViews, EveryTwoPieceCutGivesTheSameSequenceAsStrings)
{
    const std::string stream = capturedStream();
    const auto expected = decodeWhole(stream);
    ViewFramer views;
    // Both ends are included: at cut 0 the first piece is empty, at stream.size() the second one
    // is. A Store of no bytes is thus covered too.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        views.received.clear();
        views.framer.Clear();
        views.framer.Store(std::string_view(stream).substr(0, cut));
        views.framer.Store(std::string_view(stream).substr(cut));
        ASSERT_EQ(views.received, expected) << "cut at " << cut;
    }
}

TEST(AGWFramerViews, AHandlerFeedingTheFramerLeavesTheDataItHoldsIntact)
{
    ViewFramer views;
    // The first message arrives in two pieces, so its data lies in the framer's own buffer, which
    // the nested message grows.
    views.onMessage = [&views](const agw::Header& h, std::string_view) {
        if (h.kind == 'A')
            views.framer.Store(test::AgwMessage('B', 0, std::string(5000, 'n')));
    };
    // The message has 336 bytes, a 36-byte header and 300 of data. The first piece holds the
    // header and 64 data bytes, which the framer must keep until the rest comes.
    const std::string first = test::AgwMessage('A', 0, std::string(300, 'a'));
    views.framer.Store(std::string_view(first).substr(0, 100));
    views.framer.Store(std::string_view(first).substr(100));
    ASSERT_EQ(views.received.size(), 2u);
    // B comes first because the nested Store hands it out while the handler of A still runs, and A
    // is recorded after that handler returns.
    EXPECT_EQ(views.received[0], "B p1 pid0 <><> 5000:" + std::string(5000, 'n'));
    EXPECT_EQ(views.received[1], "A p1 pid0 <><> 300:" + std::string(300, 'a'));
}

TEST_F(FramerFixture, EveryTwoPieceCutGivesTheSameSequence)
{
    const std::string stream = capturedStream();
    const auto expected = decodeWhole(stream);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        received.clear();
        framer.Clear();
        framer.Store(std::string_view(stream).substr(0, cut));
        framer.Store(std::string_view(stream).substr(cut));
        ASSERT_EQ(received, expected) << "cut at " << cut;
        ASSERT_EQ(framer.Buffered(), 0u);
        ASSERT_FALSE(framer.Waiting());
    }
}

TEST_F(FramerFixture, RandomSmallPiecesGiveTheSameSequence)
{
    const std::string stream = capturedStream();
    const auto expected = decodeWhole(stream);
    std::mt19937 random(20001217);
    for (int round = 0; round < 200; ++round) {
        received.clear();
        framer.Clear();
        // The longest piece allowed grows from 1 byte in round 0 to 40 in round 39, then starts
        // again at 1. Some rounds can therefore pass a whole 36-byte header at once, while round 0
        // cuts everything into single bytes.
        std::uniform_int_distribution<std::size_t> pieceSize(1, 1 + round % 40);
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t size = std::min(pieceSize(random), stream.size() - at);
            framer.Store(std::string_view(stream).substr(at, size));
            at += size;
        }
        ASSERT_EQ(received, expected) << "round " << round;
    }
}

TEST_F(FramerFixture, OneByteAtATimeGivesTheSameSequence)
{
    const std::string stream = capturedStream();
    // The view covers the loop's own variable, which does not outlive the step, so the framer has
    // to copy the bytes it keeps.
    for (char byte : stream)
        framer.Store(std::string_view(&byte, 1));
    EXPECT_EQ(received, decodeWhole(stream));
}

TEST_F(FramerFixture, HeaderInPiecesOf20And16IsDecodedOnTheSecond)
{
    const std::string message = test::AgwMessage('m', 0);
    // Store returns true although no message is complete: part of a header does not count as
    // awaited data. It returns false once a header has announced data that is not there yet, as in
    // the next test.
    EXPECT_TRUE(framer.Store(message.substr(0, 20)));
    EXPECT_TRUE(received.empty());
    framer.Store(message.substr(20));
    EXPECT_THAT(received, ElementsAre("m p1 pid0 <><> 0:"));
}

TEST_F(FramerFixture, DataInSeveralPiecesIsDecodedOnItsLastByte)
{
    const std::string message = test::AgwMessage('D', 0, "abcdef", "A", "B");
    // The message has 42 bytes. The first piece holds the header and "ab", the second "cde" and
    // the third "f", so Store gives false twice and true on the sixth data byte.
    EXPECT_FALSE(framer.Store(message.substr(0, 38)));
    EXPECT_TRUE(framer.Waiting());
    EXPECT_FALSE(framer.Store(message.substr(38, 3)));
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(framer.Store(message.substr(41)));
    EXPECT_THAT(received, ElementsAre("D p1 pid0 <A><B> 6:abcdef"));
    EXPECT_FALSE(framer.Waiting());
}

TEST_F(FramerFixture, TenThousandMessagesInOneReadAreAllDecodedInOrder)
{
    std::string stream;
    // Even numbers become messages with the number as data, odd ones empty messages. The last has
    // port 9999 % 16 = 15 and so reads p16.
    for (int i = 0; i < 10000; ++i)
        stream += i % 2 == 0 ? test::AgwMessage('D', 0, std::to_string(i)) : test::AgwMessage('z', i % 16);
    framer.Store(stream);
    ASSERT_EQ(received.size(), 10000u);
    EXPECT_EQ(received[0], "D p1 pid0 <><> 1:0");
    EXPECT_EQ(received[9998], "D p1 pid0 <><> 4:9998");
    EXPECT_EQ(received[9999], "z p16 pid0 <><> 0:");
    EXPECT_EQ(framer.Buffered(), 0u);
}

TEST_F(FramerFixture, LongestAnnouncedDataIsAwaitedThenDecoded)
{
    const std::string data(65535, 'q');
    const std::string message = test::AgwMessage('K', 0, data) + test::AgwMessage('m', 0);
    // 65535 is the largest length two bytes can hold. This piece ends one byte before the data
    // does, and the next brings that byte together with a whole second message.
    framer.Store(message.substr(0, 36 + 65534));
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(framer.Waiting());
    framer.Store(message.substr(36 + 65534));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], "K p1 pid0 <><> 65535:" + data);
    EXPECT_EQ(received[1], "m p1 pid0 <><> 0:");
}

TEST_F(FramerFixture, PartialMessageWaitsForTheNextRead)
{
    const std::string stream =
        test::AgwMessage('a', 0, "1") + test::AgwMessage('b', 0, "2") + test::AgwMessage('c', 0, "3");
    framer.Store(stream.substr(0, stream.size() - 1));
    EXPECT_THAT(received, ElementsAre("a p1 pid0 <><> 1:1", "b p1 pid0 <><> 1:2"));
    framer.Store(stream.substr(stream.size() - 1));
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(FramerFixture, ClearDropsAPartialMessage)
{
    // The header announces 10 bytes and 3 arrive. If Clear kept this state, the first 7 bytes of
    // the m header would be taken as data and m would not be decoded.
    framer.Store(test::AgwHeader('D', 0, 10) + "abc");
    framer.Clear();
    framer.Store(test::AgwMessage('m', 0));
    EXPECT_THAT(received, ElementsAre("m p1 pid0 <><> 0:"));
}

TEST_F(FramerFixture, HandlerThatClearsStopsTheRestOfTheRead)
{
    // Clear runs while Store is still busy with the read and b lies behind the current message.
    // Store must not go on with bytes it held before the call.
    onMessage = [this](const agw::Header&, std::string_view) { framer.Clear(); };
    framer.Store(test::AgwMessage('a', 0, "1") + test::AgwMessage('b', 0));
    EXPECT_THAT(received, ElementsAre("a p1 pid0 <><> 1:1"));
    EXPECT_EQ(framer.Buffered(), 0u);
}

TEST_F(FramerFixture, BytesStoredFromInsideTheHandlerComeAfterThoseAlreadyBuffered)
{
    // Without this flag every message would store another one and the feeding would never end.
    bool fed = false;
    onMessage = [&](const agw::Header&, std::string_view) {
        if (!fed) {
            fed = true;
            framer.Store(test::AgwMessage('c', 0, "3"));
        }
    };
    framer.Store(test::AgwMessage('a', 0, "1") + test::AgwMessage('b', 0, "2"));
    EXPECT_THAT(received, ElementsAre("a p1 pid0 <><> 1:1", "b p1 pid0 <><> 1:2", "c p1 pid0 <><> 1:3"));
}

// The longest data the stream of a LimitedFramer may announce.
constexpr std::uint32_t Limit = 300;

class LimitedFramer : public ::testing::Test {
protected:
    LimitedFramer()
    {
        hooks.message = [this](const agw::Header& h, std::string_view data) {
            // The parentheses make a std::string first. Without them the char would be added to
            // the literal's address instead of being put before the colon.
            received.push_back(h.kind + (":" + std::string(data)));
        };
        hooks.broken = [this](std::uint32_t announced) { broken.push_back(announced); };
    }
    Logger log;
    std::vector<std::string> received;  // kind and data of each message
    std::vector<std::uint32_t> broken;  // what each broken header announced
    Hooks hooks;
    MessageFramer framer{log, "{L2}", Limit, hooks};
};

// A message, then a header past the limit whose data holds what a reader of the low two length
// bytes would take for messages: a raw frame first.
std::string brokenStream(std::uint32_t length)
{
    // With a length of 65536 the low two bytes are 0, so a reader of those alone would see an
    // empty D and then decode "hidden frame".
    return test::AgwMessage('R', 0, "before") + test::HeaderAnnouncing('D', length) +
           test::AgwMessage('K', 0, "hidden frame") + test::AgwMessage('m', 0) + std::string(400, 'z');
}

class LimitedFramerBroken : public LimitedFramer, public ::testing::WithParamInterface<test::BrokenLength> {};

TEST_P(LimitedFramerBroken, EveryCutHandsOutWhatCameBeforeTheHeaderAndNothingAfter)
{
    const std::string stream = brokenStream(GetParam().length);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        received.clear();
        broken.clear();
        // Clear also ends the broken state of the round before; without it no later round would
        // receive R. Where the cut lies behind the bad header, the second Store meets a framer
        // that is already broken and must neither deliver anything nor report again.
        framer.Clear();
        framer.Store(std::string_view(stream).substr(0, cut));
        framer.Store(std::string_view(stream).substr(cut));
        ASSERT_THAT(received, ElementsAre("R:before")) << "cut at " << cut;
        ASSERT_THAT(broken, ElementsAre(GetParam().length)) << "cut at " << cut;
        ASSERT_TRUE(framer.Broken());
        ASSERT_EQ(framer.Buffered(), 0u);
        ASSERT_FALSE(framer.Waiting());
    }
}

// The broken state lasts: Store returns false and drops its bytes, even a well-formed message,
// until Clear. After that the next byte stored is taken as the start of a header.
TEST_P(LimitedFramerBroken, NothingIsReadUntilClearThenTheStreamStartsClean)
{
    EXPECT_FALSE(framer.Store(brokenStream(GetParam().length)));
    EXPECT_FALSE(framer.Store(test::AgwMessage('K', 0, "late")));
    EXPECT_THAT(received, ElementsAre("R:before"));
    EXPECT_EQ(broken.size(), 1u) << "the owner is told once";
    framer.Clear();
    EXPECT_TRUE(framer.Store(test::AgwMessage('K', 0, "after")));
    EXPECT_THAT(received, ElementsAre("R:before", "K:after"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LimitedFramerBroken, ::testing::ValuesIn(test::BrokenLengths(Limit)),
                         [](const auto& info) { return info.param.name; });

// The limit is inclusive. The m behind the 300 bytes shows that the framer is still in step with
// the stream.
TEST_F(LimitedFramer, DataOfTheLimitIsAMessage)
{
    const std::string data(Limit, 'd');
    EXPECT_TRUE(framer.Store(test::AgwMessage('D', 0, data) + test::AgwMessage('m', 0)));
    EXPECT_THAT(received, ElementsAre("D:" + data, "m:"));
    EXPECT_THAT(broken, ::testing::IsEmpty());
}

TEST(AGWFramerLimit, IsNeverMoreThanTheLowLengthBytesHold)
{
    // A framer without a limit of its own, and one given more than two bytes hold.
    Logger log;
    std::vector<char> kinds;
    Hooks record;
    record.message = [&kinds](const agw::Header& h, std::string_view) { kinds.push_back(h.kind); };
    MessageFramer plain(log, "{L2}", record);
    // 1u << 20 is 1048576, so a length of 65536 would pass if this limit were used as given. Both
    // framers must stop at 65535 and call the header broken.
    MessageFramer wide(log, "{L2}", 1u << 20, record);
    for (MessageFramer* framer : {&plain, &wide}) {
        kinds.clear();
        framer->Store(brokenStream(65536));
        EXPECT_THAT(kinds, ElementsAre('R'));
        EXPECT_TRUE(framer->Broken());
    }
}

// A framer that reads the low two length bytes alone takes a header as those bytes say, whatever
// bytes 30 to 35 hold, at every cut.
TEST(AGWFramerLowLengthBytes, HighLengthAndUserBytesAreNeverLookedAt)
{
    Logger log;
    std::vector<std::string> received;
    Hooks hooks;
    hooks.message = [&received](const agw::Header& h, std::string_view data) {
        received.push_back(h.kind + (":" + std::string(data)));
    };
    MessageFramer framer(log, "{L2}", MessageFramer::LowLengthBytesOnly{}, hooks);
    // The low 16 bits of these lengths are 5, 0 and 3, and that is how many data bytes the D
    // message is expected to have.
    for (const std::uint32_t length : {65536u + 5u, 0x01000000u, 0xFFFF0003u}) {
        std::string header = test::HeaderAnnouncing('D', length);
        header.replace(32, 4, "\xff\x01\x02\x03");
        const std::string stream =
            header + std::string(length & 0xFFFF, 'd') + test::AgwMessage('m', 0) + test::AgwMessage('K', 0, "after");
        const std::vector<std::string> expected = {"D:" + std::string(length & 0xFFFF, 'd'), "m:", "K:after"};
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            received.clear();
            framer.Clear();
            framer.Store(std::string_view(stream).substr(0, cut));
            // True at every cut, since the second piece ends where the last message ends, even
            // when that piece is empty.
            EXPECT_TRUE(framer.Store(std::string_view(stream).substr(cut)));
            ASSERT_EQ(received, expected) << "length " << length << ", cut at " << cut;
            ASSERT_FALSE(framer.Broken());
        }
    }
}

// Lets a message of kind F make the handler throw and captures what the framer logs about it. The
// kind is recorded before the throw, so kinds shows the failing call too. capture is declared
// before log, which needs its file name.
class FramerFailureTest : public ::testing::Test {
protected:
    FramerFailureTest()
    {
        hooks.message = [this](const agw::Header& h, std::string_view) {
            kinds.push_back(h.kind);
            if (h.kind == 'F')
                throw std::runtime_error("handler failed");
        };
    }
    test::LogCapture capture;
    Logger log{"YES", 1, capture.FileName()};
    std::vector<char> kinds;
    Hooks hooks;
    MessageFramer framer{log, "{L2}", hooks};
};

TEST_F(FramerFailureTest, FailureWithDataLogsFragFrameAndLaterBytesStillDecode)
{
    // The exception stays inside Store, which returns false for it. kinds is compared after the
    // next Store, so the test leaves open which of the two calls hands out a.
    EXPECT_FALSE(framer.Store(test::AgwMessage('F', 0, "x") + test::AgwMessage('a', 0)));
    EXPECT_THAT(capture.Messages(), ElementsAre("{L2} Exception on module FragFrame"));
    framer.Store(test::AgwMessage('b', 0));
    EXPECT_THAT(kinds, ElementsAre('F', 'a', 'b'));
}

// The module name in the log line depends on the data: a failing handler is logged as Store for an
// empty message and as FragFrame for one with data.
TEST_F(FramerFailureTest, FailureWithoutDataLogsStore)
{
    EXPECT_FALSE(framer.Store(test::AgwMessage('F', 0)));
    EXPECT_THAT(capture.Messages(), Contains("{L2} Exception on module Store"));
}

TEST_F(FramerFailureTest, FailureLinesCarryTheOwnersTag)
{
    Hooks failing;
    failing.message = [](const agw::Header&, std::string_view) { throw std::runtime_error("x"); };
    MessageFramer tagged{log, "{L2WS}", failing};
    tagged.Store(test::AgwMessage('F', 0));
    tagged.Store(test::AgwMessage('F', 0, "x"));
    EXPECT_THAT(capture.Messages(),
                ElementsAre("{L2WS} Exception on module Store", "{L2WS} Exception on module FragFrame"));
}

}  // namespace
}  // namespace kestrel
