/*
 * Checks how message headers are laid out in bytes, how they are read back, and how data is cut
 * into messages for the engine. The header helper supplies the fields; EncodeHeader is compared
 * with full hex dumps, while DecodeHeader and AnnouncedLength are given bytes built by the test
 * support code. BuildMessages is then checked by parsing each write back and adding up the pieces.
 * The last tests pin the log lines written along the way, as they show which branch a message
 * took.
 */
#include "agw/MessageCodec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/AgwBytes.h"
#include "support/LogCapture.h"

namespace kestrel {
namespace {

using ::testing::ElementsAre;

// The port is counted from 1, as in agw::Header; the wire carries one less. Calls are taken by
// value and moved, so literals and temporaries can be passed directly.
agw::Header header(int port, char kind, std::uint8_t pid = 0, std::string from = {}, std::string to = {},
                   std::size_t length = 0)
{
    agw::Header h;
    h.port = port;
    h.kind = kind;
    h.pid = pid;
    h.from = std::move(from);
    h.to = std::move(to);
    h.length = length;
    return h;
}

struct EncodeCase {
    const char* name;
    agw::Header header;
    const char* hex;
};

class EncodeHeaderTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeHeaderTest, WritesEveryFieldAtItsOffset)
{
    // The comparison covers all 36 bytes, so a value that spills into a neighbouring field fails
    // as well as one that is missing.
    EXPECT_EQ(test::Hex(agw::EncodeHeader(GetParam().header)), GetParam().hex);
}

// Reading the dumps: port at byte 0, kind at 4, pid at 6, the two calls in ten bytes each from 8
// and 18, length from 28, and four zero bytes at the end. Ports 0 and 1 both give byte 0. A call
// of ten or more characters fills its field with no closing zero, so a reader must stop at ten.
// Length 600 is 0x0258 and is written 58 02.
INSTANTIATE_TEST_SUITE_P(
    Fields, EncodeHeaderTest,
    ::testing::Values(
        EncodeCase{"Port1IsByte0", header(1, 'K'),
                   "00 00 00 00 4B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00"},
        EncodeCase{"Port0IsAlsoByte0", header(0, 'G'),
                   "00 00 00 00 47 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00"},
        EncodeCase{"Port3IsByte2", header(3, 'H'),
                   "02 00 00 00 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00"},
        EncodeCase{"PidAndCalls", header(2, 'D', 0xF0, "N0CALL", "AB1CD-7", 5),
                   "01 00 00 00 44 00 F0 00 4E 30 43 41 4C 4C 00 00 00 00 41 42 31 43 44 2D 37 00 00 00 05 00 00 00 "
                   "00 00 00 00"},
        EncodeCase{"TwelveCharacterCallKeepsTenWithoutZero", header(1, 'X', 0, "ABCDEFGHIJKL", "0123456789"),
                   "00 00 00 00 58 00 00 00 41 42 43 44 45 46 47 48 49 4A 30 31 32 33 34 35 36 37 38 39 00 00 00 00 "
                   "00 00 00 00"},
        EncodeCase{"LengthLowByteFirst", header(1, 'K', 0, "", "", 600),
                   "00 00 00 00 4B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 58 02 00 00 "
                   "00 00 00 00"},
        EncodeCase{"LengthOfSixteenBits", header(1, 'K', 0, "", "", 65535),
                   "00 00 00 00 4B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF 00 00 "
                   "00 00 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeHeader, ReadsPortPlusOneKindPidCallsAndLength)
{
    std::string bytes = test::AgwHeader('D', 2, 0x1234, "n0call", "0123456789", 0xCF);
    bytes[1] = 7;   // high port bytes are not part of the port
    bytes[30] = 9;  // nor are the high length bytes
    // Byte 35 belongs to the last four bytes, after the length; setting it shows that it changes
    // none of the decoded fields.
    bytes[35] = 1;
    const agw::Header h = agw::DecodeHeader(bytes);
    EXPECT_EQ(h.port, 3);
    EXPECT_EQ(h.kind, 'D');
    EXPECT_EQ(h.pid, 0xCF);
    EXPECT_EQ(h.from, "n0call");  // as received: upper-casing belongs to the dispatcher
    EXPECT_EQ(h.to, "0123456789");
    // DecodeHeader uses only bytes 28 and 29 for the length. AnnouncedLength reads four, so for
    // this same header it would give 0x91234, with the 9 from byte 30.
    EXPECT_EQ(h.length, 0x1234u);
}

struct AnnouncedCase {
    const char* name;
    // Kept as single bytes, lowest first, so a row shows the wire order directly: 00 E1 F5 05 is
    // 0x05F5E100, which is 100000000.
    std::uint8_t bytes[4];  // 28 to 31
    std::uint32_t length;
};

class AnnouncedLengthTest : public ::testing::TestWithParam<AnnouncedCase> {};

TEST_P(AnnouncedLengthTest, ReadsAllFourLengthBytesLowFirst)
{
    std::string bytes = test::AgwHeader('D', 0, 0);
    // The header is built with length 0 and its four length bytes are then overwritten, which lets
    // a row set the upper two independently of what the helper writes.
    for (std::size_t at = 0; at < 4; ++at)
        bytes[28 + at] = static_cast<char>(GetParam().bytes[at]);
    EXPECT_EQ(agw::AnnouncedLength(bytes), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AnnouncedLengthTest,
                         ::testing::Values(AnnouncedCase{"None", {0, 0, 0, 0}, 0},
                                           AnnouncedCase{"LowBytes", {0x34, 0x12, 0, 0}, 0x1234},
                                           AnnouncedCase{"SixteenBits", {0xFF, 0xFF, 0, 0}, 0xFFFF},
                                           AnnouncedCase{"Byte30", {0, 0, 1, 0}, 0x10000},
                                           AnnouncedCase{"Byte31", {0, 0, 0, 1}, 0x1000000},
                                           AnnouncedCase{"HundredMegabytes", {0x00, 0xE1, 0xF5, 0x05}, 100000000},
                                           AnnouncedCase{"AllSet", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeHeader, ReadsBackWhatEncodeWrote)
{
    // Port 16 travels as byte 15 and comes back as 16. Port 0 would not survive the trip: it
    // shares byte 0 with port 1 and is read back as 1.
    const agw::Header h = agw::DecodeHeader(agw::EncodeHeader(header(16, 'V', 0xF0, "N0CALL-15", "BEACON", 300)));
    EXPECT_EQ(h.port, 16);
    EXPECT_EQ(h.kind, 'V');
    EXPECT_EQ(h.pid, 0xF0);
    EXPECT_EQ(h.from, "N0CALL-15");
    EXPECT_EQ(h.to, "BEACON");
    EXPECT_EQ(h.length, 300u);
}

struct SplitCase {
    const char* name;
    char kind;
    std::size_t length;
    // An empty message still has one entry, 0, because its header is sent alone.
    std::vector<std::size_t> chunks;  // bytes carried and announced by each message
};

class BuildMessagesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BuildMessagesTest, SplitsAllButRawFramesIn255ByteChunks)
{
    const SplitCase& c = GetParam();
    std::string data;
    // Multiplying by 7 gives 256 different byte values before the pattern repeats, so a chunk
    // taken from a wrong nearby offset does not match.
    for (std::size_t i = 0; i < c.length; ++i)
        data += static_cast<char>(i * 7);
    const Logger quiet;
    const auto writes = agw::BuildMessages(quiet, header(2, c.kind, 0xF0, "N0CALL", "USER"), data);

    // Has to stop the test on a mismatch, since the loop below uses the same index for writes and
    // for chunks.
    ASSERT_EQ(writes.size(), c.chunks.size());
    std::string joined;
    std::size_t offset = 0;
    std::size_t onTheWire = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        onTheWire += writes[i].size();
        const auto messages = test::AgwMessages(writes[i]);
        // Each write must hold exactly one whole message, header included; two messages joined in
        // one write would fail here.
        ASSERT_EQ(messages.size(), 1u) << "write " << i;
        const test::AgwWire& m = messages[0];
        EXPECT_EQ(m.announced, c.chunks[i]) << "write " << i;
        EXPECT_EQ(m.data, data.substr(offset, c.chunks[i])) << "write " << i;
        EXPECT_EQ(m.kind, c.kind);
        // The header was made for port 2, which is byte 1 on the wire. Port, pid and calls are
        // checked in every chunk because each one carries a complete header.
        EXPECT_EQ(m.portByte, 1);
        EXPECT_EQ(m.pid, 0xF0);
        EXPECT_EQ(m.from, "N0CALL");
        EXPECT_EQ(m.to, "USER");
        offset += c.chunks[i];
    }
    // Together with the check of each piece, this shows that the chunks cover the data in order
    // with nothing left over.
    EXPECT_EQ(offset, data.size());
    // The length includes a 36-byte header per message: 600 bytes of kind D make three messages, 3
    // * 36 + 600 = 708, while one raw frame of the same size takes 636.
    EXPECT_EQ(agw::MessagesLength(c.kind, c.length), onTheWire) << "the bound on waiting writes counts these bytes";
}

// The sizes sit on both sides of the limit. At 255 there is one full chunk and at 256 a second
// with a single byte; 510 gives two full chunks and no empty third. Kind K is never cut, whatever
// its length.
INSTANTIATE_TEST_SUITE_P(Lengths, BuildMessagesTest,
                         ::testing::Values(SplitCase{"NoDataIsHeaderAlone", 'D', 0, {0}},
                                           SplitCase{"OneByte", 'D', 1, {1}}, SplitCase{"Exactly255", 'D', 255, {255}},
                                           SplitCase{"Just256", 'D', 256, {255, 1}},
                                           SplitCase{"Exactly510", 'D', 510, {255, 255}},
                                           SplitCase{"SixHundredData", 'D', 600, {255, 255, 90}},
                                           SplitCase{"SixHundredBeacon", 'M', 600, {255, 255, 90}},
                                           SplitCase{"SixHundredRawFrameWhole", 'K', 600, {600}},
                                           SplitCase{"RawFrameWithoutData", 'K', 0, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuildMessages, RawFrameOfSixHundredAnnouncesItInBytes28And29)
{
    const Logger quiet;
    const auto writes = agw::BuildMessages(quiet, header(1, 'K'), std::string(600, 'x'));
    ASSERT_EQ(writes.size(), 1u);
    // 600 is 2 * 256 + 88, so the low byte is 88 and the next one 2; the whole write is 36 + 600 =
    // 636 bytes.
    EXPECT_EQ(static_cast<unsigned char>(writes[0][28]), 88);
    EXPECT_EQ(static_cast<unsigned char>(writes[0][29]), 2);
    EXPECT_EQ(writes[0].size(), 636u);
}

TEST(BuildMessages, SplitChunksAnnounce255InByte28Only)
{
    const Logger quiet;
    const auto writes = agw::BuildMessages(quiet, header(1, 'D'), std::string(300, 'x'));
    ASSERT_EQ(writes.size(), 2u);
    // 300 is cut into 255 and 45. A full chunk still fits in one byte, so byte 29 stays 0 for it.
    EXPECT_EQ(static_cast<unsigned char>(writes[0][28]), 255);
    EXPECT_EQ(static_cast<unsigned char>(writes[0][29]), 0);
    EXPECT_EQ(static_cast<unsigned char>(writes[1][28]), 45);
}

std::vector<std::string> loggedBuilding(std::size_t length, char kind)
{
    // Declared before the logger that writes to its file, so it is destroyed after it. The
    // messages are returned by value and outlast both.
    test::LogCapture capture;
    const Logger log("YES", 4, capture.FileName());
    agw::BuildMessages(log, header(1, kind), std::string(length, 'a'));
    return capture.Messages();
}

TEST(BuildMessages, LogsEachStepOfTheSplit)
{
    // The first line gives the whole length, 300; after a chunk of 255 has gone, the header step
    // is logged again with the 45 that remain. That rest then takes the branch for data that fits
    // in one message.
    EXPECT_THAT(loggedBuilding(300, 'D'),
                ElementsAre("{L2} Send Frame Header iLen(300)", "{L2} Frame Split <SENT>",
                            "{L2} Send Frame Header iLen(45)",
                            "{L2} Entered condition iLen<=DWORD(MAXFRAME-1) <SENT> or Frame <K>"));
}

TEST(BuildMessages, LogsAnEmptyMessage)
{
    EXPECT_THAT(loggedBuilding(0, 'G'), ElementsAre("{L2} Send Frame Header iLen(0)", "{L2} Sent NUL length frame"));
}

TEST(BuildMessages, LogsALongRawFrameAsOneMessage)
{
    // A raw frame goes straight to the branch that the last piece of split data also uses, so no
    // split line appears although 600 is above the limit.
    EXPECT_THAT(loggedBuilding(600, 'K'),
                ElementsAre("{L2} Send Frame Header iLen(600)",
                            "{L2} Entered condition iLen<=DWORD(MAXFRAME-1) <SENT> or Frame <K>"));
}

}  // namespace
}  // namespace kestrel
