/*
 * Builds the beacon text afresh on each call, so a verbose beacon shows the listener table as it
 * stands at that moment. TextFor adds a log line and leaves the text itself to Compose.
 */
#include "beacon/BeaconComposer.h"

namespace kestrel {

BeaconComposer::BeaconComposer(const Logger& log, const ListenerTable& listeners, bool verbose)
    : log_(log), listeners_(listeners), verbose_(verbose)
{
}

std::string BeaconComposer::TextFor(const std::string& text) const
{
    log_.PutLog(2, "{KESTREL} Event <OnBeacon>");
    return Compose(text);
}

std::string BeaconComposer::Compose(const std::string& text) const
{
    if (!verbose_)
        return text;
    std::string composed = text + '\r';
    // The table is filled from the front: the first free entry ends it.
    for (const Listener& listener : listeners_) {
        if (listener.inPort == 0)
            break;
        // A listener N0CALL on ports 1 and 2 with aprs set gives "N0CALL Ports(1<->2) APRS " and
        // the closing CR.
        composed += listener.call + " Ports(" + std::to_string(listener.inPort) + "<->" +
                    std::to_string(listener.outPort) + ") ";
        if (listener.aprs)
            composed += "APRS ";
        if (listener.tcp)
            composed += "TCP/IP ";
        if (listener.router)
            composed += "ROUTER";
        composed += '\r';
    }
    return composed;
}

}  // namespace kestrel
