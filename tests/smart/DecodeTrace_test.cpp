/*
 * Checks the text that describes a decoded frame: the trace lines of TraceDecode and
 * TraceAddressWalk, and the one-line picture from FrameFields. A frame is built raw, decoded and
 * traced into a captured log file, which is read back and compared line by line. The log grows
 * until it is truncated, so a test that traces more than once must empty it in between.
 */
#include "smart/DecodeTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FrameText.h"
#include "support/LogCapture.h"

namespace kestrel::test {
namespace {

using Lines = std::vector<std::string>;

class DecodeTraceTest : public ::testing::Test {
protected:
    // The lines the decode leaves for a raw frame, with the log at the given level.
    Lines Traced(const std::string& raw, int trace = 5)
    {
        // The level is set on every call, so one test can trace the same frame at several levels.
        // The result is everything in the file, not just the lines of this call.
        log.Trace = trace;
        smart::TraceDecode(log, ax25::DecodeFrame(raw));
        return capture.Messages();
    }

    // Declared before the logger, whose initializer asks it for the file name; members are built
    // in the order of their declaration.
    LogCapture capture;
    Logger log{"YES", 5, capture.FileName()};
};

TEST_F(DecodeTraceTest, LogsTheAddressWalkAndTheClass)
{
    // N counts up to the control byte: one byte before the addresses, three addresses of seven and
    // the control byte make 1 + 21 + 1 = 23. PID and information are not in it.
    EXPECT_EQ(Traced(RawFrame("N0CALL>APRS,RELAY*:hi")),
              (Lines{"{L2} Frame Digipeater(RELAY)", "{L2} Last Call of the Frame, abandon",
                     "{L2} <KissDecode> Returned N(23) From(N0CALL) To(APRS) VIA(RELAY)",
                     "{L2} <KissDecode> U Frame Detected "}));
}

TEST_F(DecodeTraceTest, WalksEveryDigipeaterAndEndsAtTheLast)
{
    // Digipeaters are listed whether marked repeated or not. Five addresses give N(37), from 1 +
    // 35 + 1.
    EXPECT_EQ(Traced(RawFrame("N0CALL-1>APRS,RELAY*,WIDE1*,WIDE2-1", 0x01)),
              (Lines{"{L2} Frame Digipeater(RELAY)", "{L2} Frame Digipeater(WIDE1)", "{L2} Frame Digipeater(WIDE2-1)",
                     "{L2} Last Call of the Frame, abandon",
                     "{L2} <KissDecode> Returned N(37) From(N0CALL-1) To(APRS) VIA(RELAY,WIDE1,WIDE2-1)",
                     "{L2} <KissDecode> S Frame Detected "}));
}

TEST_F(DecodeTraceTest, IFrameLogsItsInformationLength)
{
    // Without digipeaters there are no walk lines at all, and VIA stays empty.
    EXPECT_EQ(Traced(RawFrame("A>B:hello", 0x00)),
              (Lines{"{L2} <KissDecode> Returned N(16) From(A) To(B) VIA()", "{L2} <KissDecode> I Frame Detected ",
                     "{L2} Info Buffer decoded Len(5)"}));
}

// An I or UI frame that ends after its PID, or at its control field, holds no information.
TEST_F(DecodeTraceTest, InformationCutShortIsTooShort)
{
    struct Row {
        const char* name;
        std::uint8_t control;
        int pid;
        const char* classLine;
    };
    // A pid of -1 ends the frame at its control byte. Both kinds of cut give the same line, and N
    // stays 16 because it stops at the control byte anyway.
    const Row rows[] = {
        {"IFrameEndingAfterPid", 0x7A, 0xF0, "{L2} <KissDecode> I Frame Detected "},
        {"UIFrameEndingAfterPid", 0x03, 0xF0, "{L2} <KissDecode> U Frame Detected "},
        {"IFrameEndingAtControl", 0x00, -1, "{L2} <KissDecode> I Frame Detected "},
        {"UIFrameEndingAtControl", 0x03, -1, "{L2} <KissDecode> U Frame Detected "},
    };
    for (const Row& row : rows) {
        // Traced returns the whole file, so the lines of the row before must go first.
        Logger::Truncate(capture.FileName());
        EXPECT_EQ(Traced(RawFrame("A>B", row.control, row.pid)),
                  (Lines{"{L2} <KissDecode> Returned N(16) From(A) To(B) VIA()", row.classLine,
                         "{L2} <KissDecode> Frame corrupted - too short "}))
            << row.name;
    }
}

TEST_F(DecodeTraceTest, EachLineKeepsItsLevel)
{
    const std::string frame = RawFrame("A>B,RELAY*:hello", 0x00);
    // Level 3 keeps the summary and the information length but drops the walk and class lines;
    // level 2 drops these two as well. With Debug at "NOT" even level 5 writes nothing.
    EXPECT_EQ(Traced(frame, 3),
              (Lines{"{L2} <KissDecode> Returned N(23) From(A) To(B) VIA(RELAY)", "{L2} Info Buffer decoded Len(5)"}));
    Logger::Truncate(capture.FileName());
    EXPECT_EQ(Traced(frame, 2), Lines{});
    log.Debug = "NOT";
    EXPECT_EQ(Traced(frame, 5), Lines{});
}

TEST_F(DecodeTraceTest, AddressWalkAloneLeavesTheControlFieldUnread)
{
    log.Trace = 5;
    // The frame is an I-frame with information, so a full decode would add the summary, class and
    // length lines; the walk alone stops after the addresses.
    smart::TraceAddressWalk(log, ax25::DecodeFrame(RawFrame("N0B>N0A,N0DIG*,WIDE2-1:x", 0x00)));
    EXPECT_EQ(capture.Messages(), (Lines{"{L2} Frame Digipeater(N0DIG)", "{L2} Frame Digipeater(WIDE2-1)",
                                         "{L2} Last Call of the Frame, abandon"}));
}

// The circuits' picture of a frame: N(R) only for I and S frames, N(S) only for I frames, the
// PID and length only where information is there.
TEST(FrameFields, ShowWhatTheDecodeFound)
{
    struct Row {
        const char* name;
        int toPort;
        const char* text;
        std::uint8_t control;
        int pid;
        const char* fields;
    };
    // 0x7A is 0111 1010 in binary: the top three bits give R(3), bits 1 to 3 give S(5), and the
    // clear bit 0 makes it an I-frame. 0x73 has 3 in its top bits too, but in an unnumbered frame
    // they belong to the kind, so R stays 0. A frame cut after its PID shows PID(00) even though
    // the byte was there, and a port of 0 leaves the number out of To.
    const Row rows[] = {
        {"IFrame", 2, "A>B,N0DIG*:hello", 0x7A, 0xF0,
         "From(1:A) To(2:B) VIA(N0DIG) Kind(I) R(3) S(5) Type(I) PID(F0) Len(5)"},
        {"IFrameCutAfterItsPid", 2, "A>B,N0DIG*", 0xEE, 0xCF,
         "From(1:A) To(2:B) VIA(N0DIG) Kind(I) R(7) S(7) Type() PID(00) Len(0)"},
        {"SupervisoryFrame", 2, "A>B,N0DIG*,WIDE2-1", 0xA1, -1,
         "From(1:A) To(2:B) VIA(N0DIG,WIDE2-1) Kind(S) R(5) S(0) Type(RR) PID(00) Len(0)"},
        {"UnnumberedFrameShowsNoCounters", 2, "A>B,N0DIG*", 0x73, -1,
         "From(1:A) To(2:B) VIA(N0DIG) Kind(U) R(0) S(0) Type(UA) PID(00) Len(0)"},
        {"UIFrame", 2, "A>B,N0DIG*:hi", 0x03, 0xF0,
         "From(1:A) To(2:B) VIA(N0DIG) Kind(U) R(0) S(0) Type(UI) PID(F0) Len(2)"},
        {"KindWithoutAName", 2, "A>B,N0DIG*", 0x7F, -1,
         "From(1:A) To(2:B) VIA(N0DIG) Kind(U) R(0) S(0) Type() PID(00) Len(0)"},
        {"WithoutTheOtherPort", 0, "N0A-1>N0B", 0x01, -1,
         "From(1:N0A-1) To(N0B) VIA() Kind(S) R(0) S(0) Type(RR) PID(00) Len(0)"},
    };
    for (const Row& row : rows) {
        const std::string raw = RawFrame(row.text, row.control, row.pid);
        EXPECT_EQ(smart::FrameFields(1, row.toPort, ax25::DecodeFrame(raw)), row.fields) << row.name;
    }
}

}  // namespace
}  // namespace kestrel::test
