// The SMART run against an echo peer on a socket pair that spoils one I-frame on its way back: the
// run must fail for a frame lost, changed or reordered, and pass, counting it, for a copy.
#include "SmartLoad.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "BenchSocket.h"

namespace kestrel::bench {
namespace {

// Each value but None spoils one frame. Repeat and ChangeNR must still let the run pass: a copy is
// only counted, and the check of an arriving frame leaves N(R) aside.
enum class Fault { None, Drop, Repeat, ChangeText, ChangeNR, ChangeNS, ChangeAddress };

// The echo relay, but for the one I-frame it spoils (the 40th it sees). Ends when the run closes
// its end, or after a second of silence.
void echoPeer(int fd, Fault fault)
{
    // X registers the call ECHO and k asks for raw frames, so the run sees an ordinary client open
    // its session.
    WriteAll(fd, Message(0, 'X', "ECHO", {}) + Message(0, 'k', {}, {}), 1000);
    Reassembler in;
    std::string out;
    long iFrames = 0;
    for (;;) {
        // POLLOUT is asked for only while output waits. A writable socket would otherwise wake
        // poll at once, and the second of silence that ends this peer would never be seen.
        pollfd waited{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        if (poll(&waited, 1, 1000) <= 0)
            return;
        if (waited.revents & (POLLIN | POLLHUP | POLLERR)) {
            char* room = in.Reserve(65536);
            const ssize_t count = read(fd, room, 65536);
            if (count == 0)
                return;
            if (count > 0)
                in.Commit(static_cast<std::size_t>(count));
        }
        in.Drain([&](const MessageView& message) {
            if (message.kind != 'K')
                return;
            std::string whole(message.whole);
            char& control = whole[HeaderSize + ControlAt];
            // A clear low bit marks an I-frame; RR (0x01) and SABM (0x2F) have it set. The test
            // comes before the increment, so other frames do not move the count towards 40.
            const bool spoilt = (control & 0x01) == 0 && ++iFrames == 40;
            if (spoilt) {
                switch (fault) {
                case Fault::None:
                    break;
                case Fault::Drop:
                    // Leaves only the lambda: this message is gone, and later ones are still
                    // echoed.
                    return;
                case Fault::Repeat:
                    // One copy here and one from the common append below make two in a row.
                    out += whole;
                    break;
                case Fault::ChangeText:
                    // The first letter of the text, K, becomes k. Length, N(S) and sequence digits
                    // still agree, so only the comparison of the text can notice.
                    whole[HeaderSize + InfoAt] = 'k';
                    break;
                case Fault::ChangeNR:
                    // 0x20 is the lowest bit of N(R), the top three bits of the control byte: 2
                    // becomes 3.
                    control = static_cast<char>(control ^ 0x20);
                    break;
                case Fault::ChangeNS:
                    // 0x02 is the lowest bit of N(S), which then contradicts the digits in the
                    // text: sequence 13 goes out with N(S) 5 and comes back with 4.
                    control = static_cast<char>(control ^ 0x02);
                    break;
                // Offset 1 skips the engine's leading byte and lands on the destination's first
                // letter, which AX.25 carries shifted left by one bit.
                case Fault::ChangeAddress:
                    // A1 becomes C1, a station of no circuit.
                    whole[HeaderSize + 1] = static_cast<char>('C' << 1);
                    break;
                }
            }
            out += whole;
        });
        if (!FlushSome(fd, out))
            return;
    }
}

struct Case {
    const char* name;
    Fault fault;
    int circuits;
    int window;
    int exitCode;
    const char* figure;  // a line the run must print
    const char* said;    // what it must say went wrong, "" for nothing
};

TEST(SmartLoad, OnlyACopyOfAFrameLetsTheRunPass)
{
    // The window tells the two Drop rows apart. With 2, the following frame may already be under
    // way and arrives before the one due; with 1, the station may send nothing more until the lost
    // frame is taken, so only the stall timeout ends the run.
    const Case cases[] = {
        {"clean, one circuit", Fault::None, 1, 1, 0, "duplicates 0\n", ""},
        {"clean, three circuits, window 3", Fault::None, 3, 3, 0, "frames_delivered 300\n", ""},
        {"a frame twice", Fault::Repeat, 2, 1, 0, "duplicates 1\n", ""},
        {"another N(R)", Fault::ChangeNR, 2, 1, 0, "frames_bad 0\n", ""},
        {"a frame's text changed", Fault::ChangeText, 2, 1, 1, "frames_bad 1\n", "changed on its way"},
        {"a frame's N(S) changed", Fault::ChangeNS, 2, 1, 1, "frames_bad 1\n", "changed on its way"},
        {"a frame to a station of no circuit", Fault::ChangeAddress, 2, 1, 1, "frames_bad 1\n", "no station"},
        {"a frame lost, the next one first", Fault::Drop, 2, 2, 1, "frames_out_of_order 1\n", "before the one due"},
        {"a frame lost, its station stuck", Fault::Drop, 2, 1, 1, "frames_out_of_order 0\n", "stuck"},
    };
    for (const Case& row : cases) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // Non-blocking ends keep a full or empty socket from holding either thread inside a read
        // or write.
        for (const int end : ends)
            fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        SmartLoad::Options options;
        options.echo = true;
        options.circuits = row.circuits;
        // More than 40 frames, so the fault is reached; with no warmup the figures cover it too.
        options.count = 300;
        options.window = row.window;
        options.warmup = 0;
        options.startDelay = 0;
        // Shorter than the peer's second of silence, so a stuck run ends by its own verdict before
        // the echo stops.
        options.stallTimeout = 0.3;
        options.limit = 10;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int exitCode = -1;
        // The run needs its peer answering at the same time, hence the thread. RunOn closes
        // ends[0], which ends echoPeer; exitCode is read only after the join.
        std::thread run([&] { exitCode = SmartLoad(options).RunOn(ends[0]); });
        echoPeer(ends[1], row.fault);
        run.join();
        close(ends[1]);
        const std::string figures = ::testing::internal::GetCapturedStdout();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(exitCode, row.exitCode) << row.name << "\n" << figures << said;
        // The newline in each figure closes the number: "duplicates 1\n" does not match
        // "duplicates 10".
        EXPECT_NE(figures.find(row.figure), std::string::npos) << row.name << "\n" << figures;
        if (*row.said == '\0')
            EXPECT_EQ(said, "") << row.name;
        else
            EXPECT_NE(said.find(row.said), std::string::npos) << row.name << "\n" << said;
    }
}

}  // namespace
}  // namespace kestrel::bench
