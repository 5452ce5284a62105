#pragma once
// The AX.25 address and frame codec, and the readers and builders of AGWPE's monitor texts and
// via blocks. Pure functions over bytes; their log lines go through the owner's logger.
// Raw frames keep AGWPE's leading byte at index 0.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ax25/Address.h"
#include "log/Logger.h"

namespace kestrel::ax25 {

// Address (7 bytes) to call text: base call, then "-SSID" when the SSID is not 0.
Call DecodeCall(const Logger& log, std::string_view address);
// The same as a string.
std::string FCallSign(const Logger& log, std::string_view address);
// Call text to address; 7 bytes for a base call of up to six characters, longer otherwise.
std::string XCallSign(const Logger& log, std::string_view call);

struct AddressField {
    std::string from;
    std::string to;
    std::string via;  // comma-separated digipeater calls
};
// Reads the address field. position counts from 1 at the leading byte: the caller passes 1 and
// gets the position of the control field. tcpPort is only shown in the "too short" line.
void KissHeader(const Logger& log, int tcpPort, std::string_view frame, std::size_t& position, AddressField& out);

struct DecodedFrame {
    AddressField address;
    char frameClass = 0;  // 'I', 'S', 'U' or 0
    int nr = 0;
    int ns = 0;
    std::string type;
    bool pf = false;
    std::uint8_t pid = 0;
    int infoLength = 0;
    std::string info;
};
DecodedFrame KissDecode(const Logger& log, int tcpPort, std::string_view frame);

// 1 command, 2 response, 0 neither.
int CommandResponse(std::string_view frame);

struct MonitorHeader {
    char port = 0;
    std::string from;
    std::string to;
    std::string via;  // blank-separated
    std::string type;
    std::string pid;
    int nr = 0;
    int ns = 0;
    int length = 0;
    std::string info;
};
bool GetHeader(const Logger& log, std::string_view text, MonitorHeader& out);

// AGWPE's via block for kind V: a count byte, then a zero-filled 10-byte field per call.
std::string BuildViaBlock(std::string_view via);

}  // namespace kestrel::ax25
