// agwsim: the AGWPE simulator as a program, for demos and manual tests.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "agwsim/AgwSim.h"
#include "agwsim/FrameText.h"
#include "agwsim/MessageText.h"
#include "agwsim/Scenario.h"

namespace {

using kestrel::sim::AgwSim;
using kestrel::sim::ScenarioStep;

const char* const Usage = "usage: agwsim [--port N] [--ports N] [--scenario FILE]\n"
                          "  --port 0 listens on a free port; the first line of output names it.\n";

struct Options {
    int listenPort = 8000;
    int radioPorts = 2;
    std::string scenario;
};

// Accepts text that is a decimal number as a whole and lies in low..high. On failure out keeps its
// value. A number too big for long comes back from strtol as the largest or smallest long, which
// the range test refuses.
bool number(const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high)
        return false;
    out = static_cast<int>(value);
    return true;
}

// 0 to run, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << Usage;
            // Negative means a wanted stop: main turns it into exit status 0.
            return -1;
        }
        // Apart from help, options come in pairs with a value. This is tested before the name, so
        // an unknown option at the very end is reported as lacking its value.
        if (i + 1 >= argc) {
            std::cerr << "agwsim: " << option << " needs a value\n" << Usage;
            return 2;
        }
        const char* value = argv[++i];
        bool good = true;
        if (option == "--port")
            good = number(value, 0, 65535, options.listenPort);
        else if (option == "--ports")
            good = number(value, 1, 16, options.radioPorts);
        else if (option == "--scenario")
            options.scenario = value;
        else {
            std::cerr << "agwsim: unknown option " << option << "\n" << Usage;
            return 2;
        }
        if (!good) {
            std::cerr << "agwsim: bad value \"" << value << "\" for " << option << "\n";
            return 2;
        }
    }
    return 0;
}

// Connects the simulator's callbacks to the log and plays the scenario. The first successful
// registration sets one timer per step; each timer that runs out calls run, which asks the
// simulator to act and logs a refusal. It runs on the io_context that main drives.
class Program {
public:
    // The callbacks capture this, so the object has to stay in place while the simulator can call
    // them. Log times count from here, scenario times from the first registration.
    Program(asio::io_context& context, AgwSim& sim, std::vector<ScenarioStep> steps)
        : context_(context), sim_(sim), steps_(std::move(steps)), start_(std::chrono::steady_clock::now())
    {
        sim_.OnClientConnected = [this](int client) { log("client #" + std::to_string(client) + " connected"); };
        sim_.OnClientClosed = [this](int client) { log("client #" + std::to_string(client) + " closed"); };
        sim_.OnArrived = [this](int client, const kestrel::sim::SimMessage& message) {
            log("#" + std::to_string(client) + " -> " + kestrel::sim::DescribeMessage(message));
        };
        sim_.OnReceived = [this](int, const kestrel::sim::SimMessage& message) {
            // Kind 'X' registers a call; the simulator is asked whether the call really is
            // registered, so a refused request does not start the clock.
            if (message.kind == 'X' && !started_ && sim_.Registered(message.from))
                startScenario();
            const auto& violations = sim_.Violations();
            // reported_ remembers how many violations are already logged: with 2 reported and 3 in
            // the list, only index 2 is printed.
            for (; reported_ < violations.size(); ++reported_)
                log("VIOLATION #" + std::to_string(violations[reported_].client) + ": " + violations[reported_].reason);
        };
        sim_.OnDelivered = [this](int client, const kestrel::sim::SimMessage& message) {
            log("#" + std::to_string(client) + " <- " + kestrel::sim::DescribeMessage(message));
        };
    }

    // A cancelled wait completes with an error, and its handler then skips the step.
    void Stop()
    {
        for (auto& timer : timers_)
            timer->cancel();
    }

private:
    void log(const std::string& line)
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::printf("[%9.3f] %s\n", seconds, line.c_str());
        // Output to a pipe or file is block buffered; the flush makes each line appear at once.
        std::fflush(stdout);
    }

    void startScenario()
    {
        // Set before the empty check, so later registrations do not come back here even without
        // steps.
        started_ = true;
        if (steps_.empty())
            return;
        log("scenario: " + std::to_string(steps_.size()) + " steps from now");
        // Read once for all steps, so their distances stay exact however long the loop takes.
        const auto now = std::chrono::steady_clock::now();
        for (const ScenarioStep& step : steps_) {
            auto timer = std::make_unique<asio::steady_timer>(context_);
            // Fractional seconds do not convert to the clock's whole ticks implicitly, hence the
            // cast.
            timer->expires_at(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(step.seconds)));
            // The handler keeps a reference to the step, which holds because steps_ is const and
            // lives as long as the program object.
            timer->async_wait([this, &step](const asio::error_code& error) {
                if (!error)
                    run(step);
            });
            // Destroying a timer cancels its wait, so the timers are kept here until the end.
            timers_.push_back(std::move(timer));
        }
    }

    void run(const ScenarioStep& step)
    {
        const std::string where = "scenario line " + std::to_string(step.line) + ": ";
        bool done = false;
        switch (step.action) {
        case ScenarioStep::Action::Frame:
            log(where + "frame on port " + std::to_string(step.port) + " " + kestrel::sim::FrameToText(step.frame));
            done = sim_.InjectFrame(step.port, step.frame);
            break;
        case ScenarioStep::Action::Connect:
            log(where + step.station + " connects to " + step.toCall);
            done = sim_.ConnectStation(step.port, step.station, step.toCall);
            break;
        case ScenarioStep::Action::Send:
            log(where + step.station + " sends to " + step.toCall);
            done = sim_.StationSend(step.port, step.station, step.toCall, step.text);
            break;
        case ScenarioStep::Action::Disconnect:
            log(where + step.station + " disconnects from " + step.toCall);
            done = sim_.DisconnectStation(step.port, step.station, step.toCall);
            break;
        }
        // A refused step is logged and does not hold up the others, as their timers are already
        // set.
        if (!done)
            log(where + "not done (no such radio port, call not registered, or station not in that state)");
        // Refused steps count as run, so the closing line comes once every timer has fired.
        if (++stepsRun_ == steps_.size())
            log("scenario over: " + std::to_string(stepsRun_) + " steps run");
    }

    asio::io_context& context_;
    AgwSim& sim_;
    const std::vector<ScenarioStep> steps_;
    std::chrono::steady_clock::time_point start_;
    std::vector<std::unique_ptr<asio::steady_timer>> timers_;
    bool started_ = false;
    std::size_t stepsRun_ = 0;
    std::size_t reported_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int status = parseOptions(argc, argv, options); status != 0)
        return status < 0 ? 0 : status;

    // The scenario is read before the simulator is created, so a bad file ends the program before
    // it listens.
    std::vector<ScenarioStep> steps;
    if (!options.scenario.empty()) {
        std::ifstream in(options.scenario);
        if (!in) {
            std::cerr << "agwsim: cannot read " << options.scenario << "\n";
            return 1;
        }
        std::vector<std::string> errors;
        steps = kestrel::sim::ParseScenario(in, errors);
        // All bad lines are shown before giving up, so they can be corrected in one go.
        for (const std::string& error : errors)
            std::cerr << "agwsim: " << options.scenario << " " << error << "\n";
        if (!errors.empty())
            return 1;
    }

    asio::io_context context;
    std::unique_ptr<AgwSim> sim;
    // A failure thrown while the simulator is created, such as a port in use, becomes a message
    // and exit status 1.
    try {
        sim = std::make_unique<AgwSim>(context, options.radioPorts, static_cast<unsigned short>(options.listenPort));
    } catch (const std::exception& error) {
        std::cerr << "agwsim: cannot listen on 127.0.0.1:" << options.listenPort << ": " << error.what() << "\n";
        return 1;
    }
    Program program(context, *sim, std::move(steps));
    // The port comes from the simulator because option value 0 asks for a free one. Program's
    // constructor logs nothing, so this is the first line of output, and the flush delivers it to
    // a waiting script.
    std::printf("agwsim listening on 127.0.0.1:%u with %d radio ports\n", sim->Port(), sim->RadioPorts());
    std::fflush(stdout);

    asio::signal_set signals(context, SIGINT, SIGTERM);
    // References to locals are enough, since main stays in context.run while the handler can be
    // called.
    signals.async_wait([&](const asio::error_code& error, int) {
        if (error)
            return;
        // The timers go first so that no step acts on a closed simulator; stop then makes run
        // return.
        program.Stop();
        sim->Close();
        context.stop();
    });
    // The pending signal wait counts as work, so this does not return when clients and steps run
    // out.
    context.run();
    return 0;
}
