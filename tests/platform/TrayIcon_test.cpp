// The status line on a terminal as standard error: drawn without waiting, drawn again once a
// stopped terminal goes on, and kept off the screen while other output has the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/EventLoop.h"
#include "platform/MessageBox.h"
#include "platform/NonBlockingWriter.h"
#include "platform/TrayIcon.h"
#include "support/Process.h"
#include "support/PseudoTerminal.h"

namespace kestrel::test {
namespace {

class StatusLine : public ::testing::Test {
protected:
    StatusLine() : loop(EventLoop::Clock::Manual)
    {
        icon.hIcon = "KESTREL";
        icon.SetTip("Kestrel");
    }
    void SetUp() override
    {
        if (!terminal.Usable())
            GTEST_SKIP() << "no pseudo-terminal here";
        // Standard error is the terminal while the icon is made and drawn.
        savedError = dup(2);
        dup2(terminal.Side(), 2);
        tray = std::make_unique<TrayIcon>(true, &loop);
    }
    void TearDown() override
    {
        tray.reset();
        if (savedError >= 0) {
            dup2(savedError, 2);
            close(savedError);
        }
    }

    EventLoop loop;
    PseudoTerminal terminal;
    NotifyIconData icon;
    std::unique_ptr<TrayIcon> tray;
    int savedError = -1;
};

TEST_F(StatusLine, AStoppedTerminalHoldsNothingUpAndIsDrawnOnceItGoesOn)
{
    ASSERT_TRUE(terminal.Stop());
    EXPECT_TRUE(tray->Shell_NotifyIcon(NIM_ADD, icon));
    icon.hIcon = "KESTREL_ACTIVE";
    EXPECT_TRUE(tray->Shell_NotifyIcon(NIM_MODIFY, icon));
    loop.AdvanceMs(TrayIcon::RedrawMs);
    EXPECT_EQ(terminal.ReadRaw(), "");
    ASSERT_TRUE(terminal.Resume());
    loop.AdvanceMs(TrayIcon::RedrawMs);
    std::string shown;
    EXPECT_TRUE(WaitFor([&] { return !(shown += terminal.ReadRaw()).empty(); }, std::chrono::seconds(5)));
    // Only the latest state, once.
    EXPECT_EQ(shown, "\r\033[K[*] Kestrel");
    loop.AdvanceMs(5 * TrayIcon::RedrawMs);
    EXPECT_EQ(terminal.ReadRaw(), "") << "drawn whole: not drawn again";
}

TEST_F(StatusLine, WhileHiddenChangesWaitForTheLineToComeBack)
{
    tray->Shell_NotifyIcon(NIM_ADD, icon);
    tray->HideStatus();
    icon.hIcon = "KESTREL_ACTIVE";
    tray->Shell_NotifyIcon(NIM_MODIFY, icon);
    tray->ShowStatus();
    std::string shown;
    EXPECT_TRUE(
        WaitFor([&] { return (shown += terminal.ReadRaw()).ends_with("[*] Kestrel"); }, std::chrono::seconds(5)));
    EXPECT_EQ(shown, "\r\033[K[ ] Kestrel\r\033[K\r\033[K[*] Kestrel");
}

// Whatever else writes to the terminal finds the line cleared and the status drawn again after it,
// however the view's batches and the one-off writes nest: the line is cleared once, drawn once after.
TEST_F(StatusLine, OtherOutputFindsTheLineClearedAndTheStatusComesBackAfter)
{
    struct Case {
        const char* name;
        std::function<void(TrayIcon&)> write;
        std::string shown;
    };
    const Case cases[] = {
        {"AMessageBox", [](TrayIcon&) { ShowMessageBox("Configuration", "x"); },
         "\r\033[KConfiguration: x\r\n\r\033[K[ ] Kestrel"},
        {"AFailureNotice", [](TrayIcon&) { PrintWithoutWaiting(2, "Socket error %d\n", 5); },
         "\r\033[KSocket error 5\r\n\r\033[K[ ] Kestrel"},
        {"AMessageBoxDuringTheViewsBatch",
         [](TrayIcon& t) {
             t.HideStatus();
             ShowMessageBox("Configuration", "x");
             EXPECT_TRUE(WriteWithoutWaiting(2, "view line\n"));
             t.ShowStatus();
         },
         "\r\033[KConfiguration: x\r\nview line\r\n\r\033[K[ ] Kestrel"},
    };
    tray->Shell_NotifyIcon(NIM_ADD, icon);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.ReadRaw();
        c.write(*tray);
        std::string shown;
        EXPECT_TRUE(
            WaitFor([&] { return (shown += terminal.ReadRaw()).ends_with("] Kestrel"); }, std::chrono::seconds(5)));
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(StatusLine, EndedItStaysAboveTheNextLineAndIsDrawnNoMore)
{
    tray->Shell_NotifyIcon(NIM_ADD, icon);
    tray->EndStatus();
    icon.hIcon = "KESTREL_ACTIVE";
    tray->Shell_NotifyIcon(NIM_MODIFY, icon);
    ShowMessageBox("Bye", "x");
    std::string shown;
    EXPECT_TRUE(WaitFor([&] { return (shown += terminal.ReadRaw()).ends_with("x\r\n"); }, std::chrono::seconds(5)));
    EXPECT_EQ(shown, "\r\033[K[ ] Kestrel\r\nBye: x\r\n");
}

// Standard error that is no terminal (a file, a pipe, the journal) gets no status line at all,
// and what else is written there goes as it is.
TEST(StatusLineElsewhere, NotDrawnWhenStandardErrorIsNoTerminal)
{
    ::testing::internal::CaptureStderr();
    {
        TrayIcon tray(true);
        NotifyIconData icon;
        icon.hIcon = "KESTREL";
        icon.SetTip("Kestrel");
        EXPECT_FALSE(tray.StatusDrawn());
        tray.Shell_NotifyIcon(NIM_ADD, icon);
        tray.HideStatus();
        tray.ShowStatus();
        ShowMessageBox("Configuration", "x");
        tray.EndStatus();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Configuration: x\n");
}

}  // namespace
}  // namespace kestrel::test
