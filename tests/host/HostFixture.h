#pragma once
// A host built in a temporary directory holding the given KESTREL.INI, with a socket that goes
// nowhere: the test plays the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/Node.h"
#include "platform/EventLoop.h"
#include "platform/MemoryClientSocket.h"
#include "support/LogCapture.h"

namespace kestrel::test {

class HostFixture {
public:
    // With no text, the directory holds no INI file. The traffic view goes to the descriptor
    // given, none by default; the status line is drawn only when asked for.
    explicit HostFixture(const std::string* iniText, const std::string& iniName = "KESTREL.INI",
                         std::unique_ptr<MemoryClientSocket> engineSocket = nullptr, int trafficViewFd = -1,
                         bool trayStatusLine = false)
        : loop(EventLoop::Clock::Manual)
    {
        directory = std::filesystem::temp_directory_path() /
                    ("kestrel-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(directory);
        if (iniText) {
            std::ofstream(directory / iniName, std::ios::binary) << *iniText;
        }
        auto memory = engineSocket ? std::move(engineSocket) : std::make_unique<MemoryClientSocket>();
        socket = memory.get();
        form = std::make_unique<Node>(
            loop, Node::Options{directory.string(), trayStatusLine, std::move(memory), trafficViewFd});
    }
    ~HostFixture()
    {
        form.reset();
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }

    std::string LogPath() const { return (directory / "KESTREL.LOG").string(); }
    std::vector<std::string> Messages() const { return LoggedMessages(LogPath()); }
    // Only the host's own lines, for comparisons with the configuration sequence.
    std::vector<std::string> HostMessages() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : Messages())
            if (line.rfind("{KESTREL}", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    EventLoop loop;
    std::filesystem::path directory;
    MemoryClientSocket* socket = nullptr;
    std::unique_ptr<Node> form;

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }
};

// A configuration that gives no CALLSIGN with one after its own lines, so their numbers stand: a
// test of some other setting is not told of the missing call (a test of its own).
inline std::string WithNodeCall(const std::string& ini)
{
    std::string upper = ini;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("CALLSIGN=") == std::string::npos ? ini + "\n[KESTREL]\nCALLSIGN=N1ABC\n" : ini;
}

// A host whose INI file is written into its directory once it exists, so the file may name paths in
// it; Start runs with standard error captured.
struct StartedHost {
    explicit StartedHost(const std::function<std::string(const std::filesystem::path&)>& iniIn) : host(nullptr)
    {
        std::ofstream(host.directory / "KESTREL.INI", std::ios::binary) << iniIn(host.directory);
        ::testing::internal::CaptureStderr();
        host.form->Start();
        err = ::testing::internal::GetCapturedStderr();
    }
    HostFixture host;
    std::string err;
};

}  // namespace kestrel::test
