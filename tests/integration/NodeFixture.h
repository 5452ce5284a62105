#pragma once
// A kestrel process with an AGWPE simulator of its own as its engine, run from a test on one
// io_context.
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agwsim/AgwSim.h"
#include "agwsim/FrameText.h"
#include "support/LogCapture.h"
#include "support/Process.h"

namespace kestrel::test {

class SimNode {
public:
    SimNode(asio::io_context& context, const std::string& name) : context_(context)
    {
        directory =
            std::filesystem::temp_directory_path() / ("kestrel-node-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    ~SimNode()
    {
        node.reset();
        sim.reset();
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }

    void StartSimulator(unsigned short port = 0)
    {
        sim = std::make_unique<sim::AgwSim>(context_, 2, port);
        sim->OnArrived = [this](int, const sim::SimMessage& message) { arrived.push_back(message.kind); };
    }
    // The INI text gets TCP_PORT set to the simulator's port; options go before -C DIR.
    void StartNode(const std::string& ini, unsigned short enginePort, std::vector<std::string> options = {})
    {
        std::ofstream(directory / "KESTREL.INI") << "[KESTREL]\nTCP_PORT=" << enginePort << "\n" << ini;
        options.push_back("-C");
        options.push_back(directory.string());
        node = std::make_unique<Process>(BuiltProgram("KESTREL_BIN"), options, directory.string());
    }
    void Start(const std::string& ini)
    {
        StartSimulator();
        StartNode(ini, sim->Port());
    }

    std::vector<std::string> Log() const { return LoggedMessages((directory / "KESTREL.LOG").string()); }
    // The node writes a turn's lines when the turn of its loop ends, just after what the test saw
    // that turn do (a close, a frame): a line not there yet is looked for again for a moment (kept
    // short, as a test's wait may ask it again and again while its loop runs).
    bool Logged(const std::string& line) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        for (;;) {
            const auto lines = Log();
            if (std::find(lines.begin(), lines.end(), line) != lines.end())
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int CountLogged(const std::string& line) const
    {
        const auto lines = Log();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    // Frames the node sent as K, as "port:SRC>DST,PATH:info" texts.
    std::vector<std::string> SentFrames() const
    {
        std::vector<std::string> frames;
        for (const sim::SimMessage& message : sim->Sent())
            if (message.kind == 'K' && !message.data.empty())
                frames.push_back(std::to_string(message.port) + ":" + sim::FrameToText(message.data.substr(1)));
        return frames;
    }
    bool Inject(int port, const std::string& text)
    {
        const auto frame = sim::FrameFromText(text);
        return frame && sim->InjectFrame(port, *frame);
    }

    std::filesystem::path directory;
    std::unique_ptr<sim::AgwSim> sim;
    std::unique_ptr<Process> node;
    std::vector<char> arrived;

private:
    asio::io_context& context_;
};

// Runs the context until done() holds, for at most the real time given.
inline bool RunUntil(asio::io_context& context, const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        context.run_one_for(std::chrono::milliseconds(10));
        if (context.stopped())
            context.restart();
    }
    return true;
}

}  // namespace kestrel::test
