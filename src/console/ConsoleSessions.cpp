#include "console/ConsoleSessions.h"

#include <algorithm>
#include <utility>

namespace kestrel {

ConsoleSessions::ConsoleSessions(EventLoop& loop, const Logger& log, StationSender& link, CommandProcessor& cli,
                                 ConsoleUsers& users, Options options)
    : loop_(loop), log_(log), link_(link), cli_(cli), users_(users), options_(options)
{
}

// A session is the station's call on its port: the engine reports the links of the one call the
// node registers, and the table is emptied whenever the connection to the engine ends.
ConsoleUser* ConsoleSessions::find(int port, const std::string& call)
{
    const auto found = std::find_if(users_.begin(), users_.end(), [&](const ConsoleUser& user) {
        return user.port != 0 && user.port == port && user.call == call;
    });
    return found == users_.end() ? nullptr : &*found;
}

void ConsoleSessions::release(ConsoleUser& user)
{
    user.timer.reset();
    user.port = 0;
    user.call.clear();
    user.input.clear();
    user.leaving = false;
    user.asked = false;
    user.polls = 0;
}

void ConsoleSessions::restartTimer(ConsoleUser& user)
{
    if (!user.timer)
        return;
    user.timer->SetEnabled(false);
    user.timer->SetInterval(options_.timeoutMs);
    user.timer->SetEnabled(true);
}

void ConsoleSessions::OnConnect(int port, const std::string& call, const std::string& line)
{
    log_.PutLog(2, "{KESTREL} Event <OnConnect>");
    log_.PutLog(4, "{KESTREL} (His) CONNECT Port(", port, ") <", call, "> Message(", line, ")");
    if (!options_.active) {
        log_.PutLog(2, "{KESTREL} Connects not Allowed at this time");
        link_.Disconnect(port, call);
        return;
    }
    // The engine reports a link again when the station set it up anew (a SABM on a standing link):
    // the session starts over in the station's own entry, with one timer restarted, nothing left of
    // the line it was typing, and the welcome as on a first connect.
    ConsoleUser* user = find(port, call);
    if (user) {
        log_.PutLog(3, "{KESTREL} <OnConnect> Connection already known, entry reused");
    } else {
        const auto free =
            std::find_if(users_.begin(), users_.end(), [](const ConsoleUser& entry) { return entry.port == 0; });
        if (free == users_.end()) {
            log_.PutLog(1, "{KESTREL} Maximum Users Reached");
            link_.Disconnect(port, call);
            return;
        }
        user = &*free;
        user->port = port;
        user->call = call;
        user->timer = std::make_unique<Timer>(loop_, options_.timeoutMs, true);
        user->timer->OnTimer = [this, timer = user->timer.get()] { OnTimerLink(*timer); };
    }
    user->input.clear();
    user->leaving = false;
    restartTimer(*user);
    link_.SendData(port, TextPid, call, cli_.Welcome + "\r");
}

void ConsoleSessions::OnData(int port, const std::string& from, const std::string&, std::uint8_t,
                             const std::string& data)
{
    log_.PutLog(3, "{KESTREL} Event <OnData>");
    log_.PutLog(4, "{KESTREL} Port(", port, ") <", from, "> Message(", data, ")");
    ConsoleUser* user = find(port, from);
    if (!user) {
        log_.PutLog(1, "{KESTREL} <OnData> Connection NOT FOUND");
        return;
    }
    std::string reply;
    if (user->input.size() + data.size() > MaxInput) {
        // A line no command needs: the station is told, and what it sent does not pile up.
        log_.PutLog(1, "{KESTREL} Input of <", from, "> longer than ", MaxInput,
                    " bytes without a line end, discarded");
        user->input.clear();
        reply = "*** ERROR, line too long\r";
    } else {
        user->input += data;
        byeSaid_ = false;
        cli_.Process(port, from, user->input, reply, this);
    }
    link_.SendData(port, TextPid, from, reply);
    const bool bye = std::exchange(byeSaid_, false);
    if (user->leaving)
        return;
    if (bye) {
        // An engine drops what it still holds for a link it is asked to end: the link is ended
        // only once the reply with the goodbye has reached the station.
        user->leaving = true;
        user->polls = 0;
        askOutstanding(*user);
        return;
    }
    restartTimer(*user);
}

void ConsoleSessions::askOutstanding(ConsoleUser& user)
{
    user.asked = true;
    ++user.polls;
    if (user.timer) {
        user.timer->SetEnabled(false);
        user.timer->SetInterval(GoodbyePollMs);
        user.timer->SetEnabled(true);
    }
    link_.AskOutstanding(user.port, user.call);
}

void ConsoleSessions::endLink(ConsoleUser& user)
{
    user.leaving = false;
    user.asked = false;
    // From here on the station is timed as any other, should the engine never report the end.
    restartTimer(user);
    link_.Disconnect(user.port, user.call);
}

void ConsoleSessions::OnOutstanding(int port, const std::string& call, int frames)
{
    log_.PutLog(4, "{KESTREL} Event <OnOutstanding> Port(", port, ") <", call, "> Frames(", frames, ")");
    ConsoleUser* user = find(port, call);
    if (!user || !user->leaving || !user->asked)
        return;
    user->asked = false;
    if (frames == 0)
        endLink(*user);
}

void ConsoleSessions::OnDisconnect(int port, const std::string& call, const std::string& line)
{
    log_.PutLog(2, "{KESTREL} Event <OnHisDisconnect>");
    log_.PutLog(3, "{KESTREL} (His) DISCONNECT Port(", port, ") <", call, "> Message(", line, ")");
    ConsoleUser* user = find(port, call);
    if (!user)
        return;
    release(*user);
    log_.PutLog(4, "{KESTREL} Link terminated");
}

void ConsoleSessions::OnTimerLink(Timer& timer)
{
    log_.PutLog(3, "{KESTREL} Event <OnTimerLink>");
    const auto owner =
        std::find_if(users_.begin(), users_.end(), [&](const ConsoleUser& user) { return user.timer.get() == &timer; });
    if (owner == users_.end())
        return;
    if (owner->leaving) {
        // The engine left the last question unanswered, or still holds frames after every one.
        if (owner->asked || owner->polls >= GoodbyePolls)
            endLink(*owner);
        else
            askOutstanding(*owner);
        return;
    }
    const int port = owner->port;
    const std::string call = owner->call;
    // The timer is released inside its own tick; it is not touched afterwards.
    release(*owner);
    link_.Disconnect(port, call);
}

void ConsoleSessions::OnBye(int port, const std::string& call)
{
    if (find(port, call))
        byeSaid_ = true;
}

void ConsoleSessions::EndAll()
{
    for (ConsoleUser& user : users_) {
        release(user);
        log_.PutLog(4, "{KESTREL} Link terminated");
    }
}

}  // namespace kestrel
