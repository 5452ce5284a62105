// agwclient: a scriptable AGW client for end-to-end tests against a packet engine on 127.0.0.1.
// Commands run in order on one connection; the program stops at the first one that fails.

#include "AgwConnection.h"
#include "LinkData.h"
#include "../../src/ax25/FrameText.h"  // by path: the harness may compile this with no include options

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using air::AgwMessage;
using Clock = air::AgwConnection::Clock;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLink = 3;
constexpr double kReplySeconds = 5.0;

const char* const kUsage =
    "usage: agwclient --port N [-P] [-T] [-v] COMMAND...\n"
    "  -P  prefix every frame with its port number in brackets\n"
    "  -T  prefix every line with the wall-clock time in seconds\n"
    "  -v  also print the messages the commands consume and what each command did\n"
    "Ports are radio ports counted from 1 (port 1 is AGW port 0); 'any' matches every port.\n"
    "Frames are text: SRC>DST,VIA1,VIA2*:info ('*' after a via marks it repeated; <0xNN> is a byte).\n"
    "Commands:\n"
    "  register CALL                 X, fails unless the engine accepts the call\n"
    "  unregister CALL               x\n"
    "  raw                           k (a toggle: raw frames on, or off again)\n"
    "  monitor                       m (a toggle)\n"
    "  version                       R, prints the engine version\n"
    "  send PORT FRAME               K: a UI frame on a radio port\n"
    "  expect PORT SECONDS TEXT      wait for a received frame whose text contains TEXT\n"
    "  expect-re PORT SECONDS REGEX  the same with an ECMAScript regular expression\n"
    "  none PORT SECONDS TEXT        fail if such a frame arrives within SECONDS\n"
    "  listen SECONDS                print whatever arrives for SECONDS\n"
    "  connect PORT FROM TO SECONDS  C (v when TO is TO,VIA,...), waits until connected\n"
    "  accept SECONDS                wait until a station connects to a registered call\n"
    "  data PORT FROM TO TEXT        D, only on a link the engine reported connected\n"
    "  expect-data SECONDS TEXT      wait until a link's data holds TEXT, also across data messages;\n"
    "                                what came before TEXT is passed over\n"
    "  disconnect PORT FROM TO SECONDS  d, waits until the engine reports the link gone\n"
    "  expect-disconnect SECONDS     wait until the engine reports a link gone\n"
    "  ready PATH                    create PATH (tells a script the commands before it are done)\n"
    "  wait-file PATH SECONDS        wait until PATH exists (another client's ready), taking in and\n"
    "                                printing what arrives meanwhile; links stay up\n"
    "Exit status: 0 all done, 1 a command failed or timed out, 2 usage, 3 connection lost.\n";

// Argument kinds per command: P a radio port, A a radio port or "any", S seconds, W a word or text.
const std::map<std::string, std::string> kCommands = {
    {"register", "W"},
    {"unregister", "W"},
    {"raw", ""},
    {"monitor", ""},
    {"version", ""},
    {"send", "PW"},
    {"expect", "ASW"},
    {"expect-re", "ASW"},
    {"none", "ASW"},
    {"listen", "S"},
    {"connect", "PWWS"},
    {"accept", "S"},
    {"data", "PWWW"},
    {"expect-data", "SW"},
    {"disconnect", "PWWS"},
    {"expect-disconnect", "S"},
    {"ready", "W"},
    {"wait-file", "WS"},
};

// Ends the whole process with status 2, so the parse functions below can use it as their error
// path and need not return an error value.
[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr, "agwclient: %s\n%s", why.c_str(), kUsage);
    std::exit(kExitUsage);
}

// Accepts 0 to 3600. The range test is written as a negated "and" so that NaN, which strtod can
// return, fails it too; the upper bound also keeps the later conversion to microseconds far inside
// a long long. An empty string needs its own test because strtod then leaves end at the
// terminating zero.
double parseSeconds(const std::string& text)
{
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= 0 && v <= 3600))
        usage("bad number of seconds '" + text + "'");
    return v;
}

// -1 for "any".
int parsePort(const std::string& text, bool allowAny)
{
    if (allowAny && text == "any")
        return -1;
    char* end = nullptr;
    // Radio port 3 comes out as AGW port 2. The highest result is 254, which fits the single port
    // byte of the AGW header.
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > 255)
        usage("bad port '" + text + "' (radio ports count from 1)");
    return static_cast<int>(v) - 1;
}

void checkRegex(const std::string& pattern)
{
    try {
        std::regex re(pattern);
    } catch (const std::regex_error& e) {
        usage("bad regular expression '" + pattern + "': " + e.what());
    }
}

// Calls are compared as exact strings in registered_, links_ and samePair, so run passes the calls
// from the command line through this first.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Runs the commands over one connection and remembers what the engine has reported. run picks a
// method for each command; those that talk to the engine send through send and receive through
// waitFor, which prints each arriving message, updates links_ and puts it in backlog_. A message
// stays there until some command's predicate takes it, so an event that came early can still
// satisfy a later command. open must succeed before run is called. Results are exit statuses, with
// 0 for success.
class Client {
public:
    bool showPort = false;
    bool timestamps = false;
    bool verbose = false;

    bool open(int port)
    {
        std::string why;
        if (!conn_.open(port, &why)) {
            std::fprintf(stderr, "agwclient: cannot connect to 127.0.0.1:%d: %s\n", port, why.c_str());
            return false;
        }
        // Dire Wolf looks at a newly connected client only about once a second; until the first
        // answer, whatever we send waits unread and times taken would be off by up to a second.
        if (!send({0, 'R', 0, "", "", ""}))
            return false;
        // Takes the R answer out of backlog_, so that a later version command cannot mistake it
        // for its own.
        if (!waitFor(kReplySeconds, [](const AgwMessage& r) { return r.kind == 'R'; })) {
            std::fprintf(stderr, "agwclient: the engine on port %d does not answer\n", port);
            return false;
        }
        return true;
    }

    // Returns the exit status.
    int run(const std::vector<std::string>& cmd)
    {
        const std::string& c = cmd[0];
        if (c == "register") {
            std::string call = upper(cmd[1]);
            if (!send({0, 'X', 0, call, "", ""}))
                return kExitLink;
            auto reply = waitFor(kReplySeconds, [](const AgwMessage& m) { return m.kind == 'X'; });
            if (!reply)
                return failed("no answer to registering " + call);
            if (reply->data.empty() || reply->data[0] != 1)
                return failed("engine refused to register " + call);
            // Added only after the engine has accepted the call, since trackLinks uses this set to
            // tell which end of a link is ours.
            registered_.insert(call);
            return note("registered " + call);
        }
        if (c == "unregister") {
            registered_.erase(upper(cmd[1]));
            return sendAndSync({0, 'x', 0, upper(cmd[1]), "", ""}, "unregistered " + upper(cmd[1]));
        }
        if (c == "raw")
            return sendAndSync({0, 'k', 0, "", "", ""}, "raw frames toggled");
        if (c == "monitor")
            return sendAndSync({0, 'm', 0, "", "", ""}, "monitoring toggled");
        if (c == "version")
            return version();
        if (c == "send")
            return sendFrame(parsePort(cmd[1], false), cmd[2]);
        if (c == "expect" || c == "expect-re" || c == "none")
            return expectFrame(c, parsePort(cmd[1], true), parseSeconds(cmd[2]), cmd[3]);
        if (c == "listen") {
            // The predicate accepts nothing, so this waits the full time, and what arrives is
            // printed but stays in backlog_ for later commands.
            waitFor(parseSeconds(cmd[1]), [](const AgwMessage&) { return false; });
            return lost_ ? kExitLink : 0;
        }
        if (c == "connect")
            return connect(parsePort(cmd[1], false), upper(cmd[2]), upper(cmd[3]), parseSeconds(cmd[4]));
        if (c == "accept")
            return accept(parseSeconds(cmd[1]));
        if (c == "data")
            return data(parsePort(cmd[1], false), upper(cmd[2]), upper(cmd[3]), cmd[4]);
        if (c == "expect-data")
            return expectData(parseSeconds(cmd[1]), kestrel::ax25::UnescapeBytes(cmd[2]));
        if (c == "disconnect")
            return disconnect(parsePort(cmd[1], false), upper(cmd[2]), upper(cmd[3]), parseSeconds(cmd[4]));
        if (c == "expect-disconnect")
            return expectDisconnect(parseSeconds(cmd[1]));
        if (c == "ready")
            return ready(cmd[1]);
        if (c == "wait-file")
            return waitFile(cmd[1], parseSeconds(cmd[2]));
        // Reached only for a name that is in kCommands but has no branch above, as main refuses
        // names outside the table.
        usage("unknown command " + c);
    }

private:
    // (AGW port, own call, remote call) of every link the engine reported connected.
    using Link = std::tuple<int, std::string, std::string>;

    air::AgwConnection conn_;
    std::deque<AgwMessage> backlog_;
    // Filled by expectData alone; until that runs, received D messages sit in backlog_.
    air::LinkData linkData_;
    std::set<std::string> registered_;
    // Held as own call first, then remote. data and disconnect refuse a link that is not in here.
    std::set<Link> links_;
    // Set on the first failed send or pump and never cleared; it ends the waiting in waitFor and
    // turns status 1 into 3 in failed.
    bool lost_ = false;

    void printLine(const std::string& text)
    {
        if (timestamps) {
            timeval tv{};
            gettimeofday(&tv, nullptr);
            std::printf("%ld.%06ld ", static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
        }
        std::printf("%s\n", text.c_str());
        // Flushed line by line, so a script reading through a pipe sees each line at once.
        std::fflush(stdout);
    }

    std::string portTag(int port) const { return showPort ? "[" + std::to_string(port + 1) + "] " : ""; }

    static std::string frameOf(const AgwMessage& m)
    {
        // The first data byte is the engine's port/command byte, not part of the frame.
        std::string_view body(m.data);
        if (!body.empty())
            body.remove_prefix(1);
        return kestrel::ax25::FrameToDetailedText(body);
    }

    // waitFor calls this once for each message as it arrives, before matching, so lines come out
    // in order of arrival whatever command takes the message. K, C, D and d are printed in any
    // case, the rest only with -v.
    void show(const AgwMessage& m)
    {
        if (m.kind == 'K') {
            printLine(portTag(m.port) + frameOf(m));
        } else if (m.kind == 'C' || m.kind == 'D' || m.kind == 'd' || verbose) {
            printLine(std::string("#") + m.kind + " [" + std::to_string(m.port + 1) + "] " + m.from + ">" + m.to +
                      ": " + kestrel::ax25::EscapeBytes(m.data));
        }
    }

    int note(const std::string& what)
    {
        if (verbose)
            printLine("#ok " + what);
        return 0;
    }

    // Gives status 3 rather than 1 once the connection is lost, so a script can tell a lost engine
    // from a condition that was not met.
    int failed(const std::string& what)
    {
        std::fprintf(stderr, "agwclient: %s\n", what.c_str());
        return lost_ ? kExitLink : kExitFailed;
    }

    bool send(const AgwMessage& m)
    {
        if (conn_.send(m))
            return true;
        lost_ = true;
        std::fprintf(stderr, "agwclient: connection to the engine lost while sending\n");
        return false;
    }

    // Takes the first message the predicate accepts, from what already arrived or what arrives
    // within the time; everything else stays for later commands.
    std::optional<AgwMessage> waitFor(double seconds, const std::function<bool(const AgwMessage&)>& pred)
    {
        // The deadline is fixed once, so messages that do not match cannot lengthen the wait.
        auto deadline = Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
        // Index of the first backlog message not yet tested in this call. New ones are added at
        // the back, so each is tested at most once.
        std::size_t scanned = 0;
        while (true) {
            for (; scanned < backlog_.size(); ++scanned) {
                if (pred(backlog_[scanned])) {
                    AgwMessage m = backlog_[scanned];
                    backlog_.erase(backlog_.begin() + static_cast<long>(scanned));
                    return m;
                }
            }
            // Checked after the scan, so with 0 seconds a message already in backlog_ is still
            // found, and messages read before the connection was lost are still tested.
            if (lost_ || Clock::now() >= deadline)
                return std::nullopt;
            if (!conn_.pump(deadline)) {
                lost_ = true;
                std::fprintf(stderr, "agwclient: the engine closed the connection\n");
            }
            while (!conn_.inbox.empty()) {
                // show and trackLinks must read the message before it is moved into backlog_.
                show(conn_.inbox.front());
                trackLinks(conn_.inbox.front());
                backlog_.push_back(std::move(conn_.inbox.front()));
                conn_.inbox.pop_front();
            }
        }
    }

    void trackLinks(const AgwMessage& m)
    {
        // Which end is ours is worked out from registered_. If from is registered and to is not,
        // from is ours; in every other case, also with both or neither registered, to is taken.
        bool fromIsOwn = registered_.count(m.from) != 0 && registered_.count(m.to) == 0;
        std::string own = fromIsOwn ? m.from : m.to;
        std::string remote = fromIsOwn ? m.to : m.from;
        if (m.kind == 'C')
            links_.insert({m.port, own, remote});
        if (m.kind == 'd') {
            // The stored order may differ from the one in this report, so both are erased; erasing
            // one that is absent does nothing.
            links_.erase({m.port, own, remote});
            links_.erase({m.port, remote, own});
        }
    }

    // Sends m followed by an R and waits for the R answer, so the next command starts after the
    // engine has handled m. The result does not tell whether the engine accepted m.
    int sendAndSync(const AgwMessage& m, const std::string& what)
    {
        // The engine handles one client's messages in order, so the answer to R proves it saw m.
        if (!send(m) || !send({0, 'R', 0, "", "", ""}))
            return kExitLink;
        if (!waitFor(kReplySeconds, [](const AgwMessage& r) { return r.kind == 'R'; }))
            return failed("no answer to R after " + what);
        return note(what);
    }

    int version()
    {
        if (!send({0, 'R', 0, "", "", ""}))
            return kExitLink;
        auto r = waitFor(kReplySeconds, [](const AgwMessage& m) { return m.kind == 'R'; });
        if (!r || r->data.size() < 8)
            return failed("no answer to R");
        // Low byte first: d0 07 gives 0xd0 + 0x700 = 2000. The casts stop bytes above 0x7f from
        // turning negative.
        auto le16 = [&](std::size_t at) {
            return static_cast<std::uint8_t>(r->data[at]) | (static_cast<std::uint8_t>(r->data[at + 1]) << 8);
        };
        printLine("#version " + std::to_string(le16(0)) + "." + std::to_string(le16(4)));
        return 0;
    }

    int sendFrame(int port, const std::string& text)
    {
        std::string why;
        // main does not check frame text, so a bad frame fails here, after the commands before it
        // have run.
        auto frame = kestrel::ax25::FrameFromText(text, &why);
        if (!frame)
            return failed("cannot send '" + text + "': " + why);
        // The zero byte goes in front because the frame in a K message starts at its second data
        // byte; frameOf drops the same byte on receipt.
        AgwMessage m{port, 'K', 0, "", "", std::string(1, '\0') + *frame};
        if (!send(m))
            return kExitLink;
        return note("sent on port " + std::to_string(port + 1) + ": " + text);
    }

    int expectFrame(const std::string& how, int port, double seconds, const std::string& pattern)
    {
        // Doubles as the mode: when it is empty, match looks for pattern as plain text.
        std::optional<std::regex> re;
        if (how == "expect-re")
            re.emplace(pattern);  // checked before the run
        auto match = [&](const AgwMessage& m) {
            if (m.kind != 'K' || (port >= 0 && m.port != port))
                return false;
            std::string text = frameOf(m);
            return re ? std::regex_search(text, *re) : text.find(pattern) != std::string::npos;
        };
        auto got = waitFor(seconds, match);
        if (how == "none") {
            // For none a match is the failure. As waitFor starts with backlog_, a frame that came
            // earlier and was not taken counts too.
            if (got)
                return failed("unexpected frame: " + frameOf(*got));
            // A lost connection cannot prove that nothing came in the time given, so it does not
            // count as success.
            return lost_ ? kExitLink : note("nothing like '" + pattern + "'");
        }
        if (!got)
            return failed("no frame matching '" + pattern + "' within " + std::to_string(seconds) + " s");
        return note("received " + frameOf(*got));
    }

    static bool samePair(const AgwMessage& m, int port, const std::string& a, const std::string& b)
    {
        return m.port == port && ((m.from == a && m.to == b) || (m.from == b && m.to == a));
    }

    int connect(int port, const std::string& from, const std::string& toAndVia, double seconds)
    {
        std::vector<std::string> calls;
        // Splits at commas: TO,A,B gives the calls TO, A and B. At the last piece comma is npos,
        // and the length npos - at makes substr run to the end.
        for (std::size_t at = 0;;) {
            std::size_t comma = toAndVia.find(',', at);
            calls.push_back(toAndVia.substr(at, comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        if (calls.size() > 8)
            usage("at most 7 via calls");
        const std::string& to = calls[0];
        AgwMessage m{port, 'C', 0xf0, from, to, ""};
        if (calls.size() > 1) {
            m.kind = 'v';
            // One count byte, then 10 bytes for each via, so two vias make 21 bytes.
            m.data += static_cast<char>(calls.size() - 1);
            for (std::size_t i = 1; i < calls.size(); ++i) {
                std::string field = calls[i].substr(0, 9);
                field.resize(10, '\0');
                m.data += field;
            }
        }
        if (!send(m))
            return kExitLink;
        // A d for this pair is taken as well, so a refused connect ends at once instead of using
        // up the time.
        auto got = waitFor(seconds, [&](const AgwMessage& r) {
            return (r.kind == 'C' || r.kind == 'd') && samePair(r, port, from, to);
        });
        if (!got)
            return failed("not connected to " + to + " within " + std::to_string(seconds) + " s");
        if (got->kind == 'd')
            return failed("connect to " + to + " failed: " + kestrel::ax25::EscapeBytes(got->data));
        // trackLinks has already stored this link and may have put the remote call first, for
        // instance when both calls are registered and the report reads from>to. data and
        // disconnect look for the order used in the command, so that order replaces it.
        links_.erase({port, to, from});
        links_.insert({port, from, to});
        return note("connected " + from + " to " + to);
    }

    int accept(double seconds)
    {
        // Takes the oldest C not yet taken, whatever calls it names. trackLinks recorded the link
        // when the message arrived, so data can be sent on it.
        auto got = waitFor(seconds, [](const AgwMessage& m) { return m.kind == 'C'; });
        if (!got)
            return failed("nobody connected within " + std::to_string(seconds) + " s");
        return note("accepted " + got->from + ">" + got->to);
    }

    int data(int port, const std::string& from, const std::string& to, const std::string& text)
    {
        // A D for a link the engine does not know wedges Dire Wolf until it is restarted.
        if (links_.count({port, from, to}) == 0)
            return failed("refusing to send data: " + from + " is not connected to " + to + " on port " +
                          std::to_string(port + 1));
        std::string bytes = kestrel::ax25::UnescapeBytes(text);
        // Counted after unescaping. AgwConnection::send refuses the same sizes, but send here
        // would report that as a lost connection.
        if (bytes.size() > 2048)
            return failed("refusing to send more than 2048 bytes in one message");
        if (!send({port, 'D', 0xf0, from, to, bytes}))
            return kExitLink;
        return note("data sent to " + to);
    }

    int expectData(double seconds, const std::string& pattern)
    {
        // One deadline covers all rounds; each waitFor gets only what is left of it.
        auto deadline = Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
        while (true) {
            // Tried before waiting, as the text may already lie in data read earlier. If WEL and
            // COME come in two messages, Take fails after the first Add and finds WELCOME after
            // the second.
            if (auto link = linkData_.Take(pattern))
                return note("data from " + std::get<1>(*link));
            std::chrono::duration<double> left = deadline - Clock::now();
            auto got = left.count() > 0 ? waitFor(left.count(), [](const AgwMessage& m) { return m.kind == 'D'; })
                                        : std::nullopt;
            if (!got)
                return failed("no data containing '" + kestrel::ax25::EscapeBytes(pattern) + "' within " +
                              std::to_string(seconds) + " s");
            linkData_.Add({got->port, got->from, got->to}, got->data);
        }
    }

    int disconnect(int port, const std::string& from, const std::string& to, double seconds)
    {
        if (links_.count({port, from, to}) == 0)
            return failed("refusing to disconnect: " + from + " is not connected to " + to);
        if (!send({port, 'd', 0, from, to, ""}))
            return kExitLink;
        // links_ needs no change here: trackLinks removed the link when the d arrived.
        auto got = waitFor(seconds, [&](const AgwMessage& m) { return m.kind == 'd' && samePair(m, port, from, to); });
        if (!got)
            return failed("link to " + to + " not reported gone within " + std::to_string(seconds) + " s");
        return note("disconnected from " + to);
    }

    int expectDisconnect(double seconds)
    {
        auto got = waitFor(seconds, [](const AgwMessage& m) { return m.kind == 'd'; });
        if (!got)
            return failed("no disconnect within " + std::to_string(seconds) + " s");
        return note("link gone " + got->from + ">" + got->to);
    }

    int waitFile(const std::string& path, double seconds)
    {
        // Short slices, so that the file is seen soon after it appears while messages keep coming in.
        constexpr double slice = 0.05;
        auto deadline = Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
        struct stat st {};
        // The file is looked for before the clock, so with 0 seconds an existing path still
        // succeeds.
        while (::stat(path.c_str(), &st) != 0) {
            std::chrono::duration<double> left = deadline - Clock::now();
            if (left.count() <= 0)
                return failed("no " + path + " within " + std::to_string(seconds) + " s");
            waitFor(std::min(slice, left.count()), [](const AgwMessage&) { return false; });
            // Once the connection is lost waitFor returns at once, and without this exit the loop
            // would spin until the deadline.
            if (lost_)
                return kExitLink;
        }
        return note("found " + path);
    }

    int ready(const std::string& path)
    {
        // The file stays empty, as waitFile tests only that the path exists. Mode w empties an
        // existing file, and a file left from before would satisfy waitFile too early.
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr)
            return failed("cannot create " + path);
        std::fclose(f);
        return 0;
    }
};

}  // namespace

// Reads the options, checks the whole command list, then connects and runs the commands until one
// returns a status other than 0, which becomes the exit status.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    Client client;
    int port = 0;
    std::size_t i = 0;
    // Options end at the first argument without a leading dash; a -v after that is taken as part
    // of a command.
    for (; i < args.size() && args[i].starts_with("-"); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            char* end = nullptr;
            long v = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || v < 1 || v > 65535)
                usage("bad TCP port '" + args[i] + "'");
            port = static_cast<int>(v);
        } else if (args[i] == "-P") {
            client.showPort = true;
        } else if (args[i] == "-T") {
            client.timestamps = true;
        } else if (args[i] == "-v") {
            client.verbose = true;
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            usage("unknown option " + args[i]);
        }
    }
    if (port == 0)
        usage("--port is required");

    // Check every command before touching the engine, so a typo does not leave it half-driven.
    std::vector<std::vector<std::string>> commands;
    while (i < args.size()) {
        auto known = kCommands.find(args[i]);
        if (known == kCommands.end())
            usage("unknown command '" + args[i] + "'");
        const std::string& kinds = known->second;
        // i + kinds.size() is the index of the command's last argument: expect at index 0 needs
        // index 3, so at least four entries in args.
        if (i + kinds.size() >= args.size())
            usage(args[i] + " needs " + std::to_string(kinds.size()) + " argument(s)");
        std::vector<std::string> cmd(args.begin() + static_cast<long>(i),
                                     args.begin() + static_cast<long>(i + kinds.size()) + 1);
        // The parse functions are called only for their exit on bad input. kinds[k] describes
        // cmd[k + 1], as cmd[0] is the name. W arguments are not checked in this loop.
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            if (kinds[k] == 'P' || kinds[k] == 'A')
                (void)parsePort(cmd[k + 1], kinds[k] == 'A');
            if (kinds[k] == 'S')
                (void)parseSeconds(cmd[k + 1]);
        }
        if (cmd[0] == "expect-re")
            checkRegex(cmd[3]);
        commands.push_back(std::move(cmd));
        i += kinds.size() + 1;
    }

    if (!client.open(port))
        return kExitLink;
    for (const auto& cmd : commands) {
        int rc = client.run(cmd);
        if (rc != 0)
            return rc;
    }
    return 0;
}
