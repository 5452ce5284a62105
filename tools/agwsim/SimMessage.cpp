/*
 * Turns a received header and its data into a SimMessage, and a SimMessage into bytes to send,
 * with the announced length taken from the data.
 */
#include "agwsim/SimMessage.h"

namespace kestrel::sim {

SimMessage FromHeader(const agw::Header& header, std::string data)
{
    return SimMessage{header.kind, header.port, header.pid, header.from, header.to, std::move(data)};
}

std::string EncodeMessage(const SimMessage& message)
{
    agw::Header header;
    header.port = message.port;
    header.kind = message.kind;
    header.pid = message.pid;
    header.from = message.from;
    header.to = message.to;
    header.length = message.data.size();
    return agw::EncodeHeader(header) + message.data;
}

}  // namespace kestrel::sim
