// Included by path relative to this file, so that the Dire Wolf harness can compile it with no
// include options when no build exists.
#include "FrameText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace kestrel::ax25 {

namespace {

// Frames here start directly with the destination address, without the leading byte that FrameView
// skips, so address n lies at n * 7 and its SSID byte 6 further on.
constexpr std::size_t AddressLength = 7;
constexpr std::size_t MaxDigipeaters = 8;
// Counted in bytes after unescaping. Only FrameFromText applies this limit; frames that are parsed
// or printed may carry more.
constexpr std::size_t MaxInfo = 2048;
constexpr std::uint8_t EndOfAddress = 0x01;
constexpr std::uint8_t RepeatedBit = 0x80;
// The same bit as RepeatedBit: in the destination and the source it is the C bit, in a digipeater
// the H bit.
constexpr std::uint8_t CommandBit = 0x80;
constexpr std::uint8_t ReservedBits = 0x60;

bool hasInfo(std::uint8_t control)
{
    return (control & 0x01) == 0 || (control & 0xEF) == 0x03;
}

struct Call {
    std::string base;  // upper case, without the SSID
    int ssid = 0;
};

// "CALL" or "CALL-N"; nullopt with why filled when it is not a valid call.
std::optional<Call> parseCall(std::string_view text, std::string& why)
{
    Call call;
    // Without a dash this is npos, and substr then takes the whole text as the base. A second dash
    // ends up among the digits and is refused there.
    const std::size_t dash = text.find('-');
    const std::string_view base = text.substr(0, dash);
    if (base.empty() || base.size() > 6) {
        why = "call '" + std::string(text) + "' must have 1 to 6 characters";
        return std::nullopt;
    }
    for (char c : base) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            why = "call '" + std::string(text) + "' may hold only letters and digits";
            return std::nullopt;
        }
        // Lower-case input is accepted and raised, so the frame always carries upper-case letters.
        call.base += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (dash == std::string_view::npos)
        return call;
    const std::string_view digits = text.substr(dash + 1);
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // "CALL-" fails on the empty digits. The limit of two digits keeps the sum below at 99 at
    // most, so it cannot overflow before the check against 15; "07" passes as 7.
    if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), isDigit)) {
        why = "bad SSID in '" + std::string(text) + "'";
        return std::nullopt;
    }
    for (char c : digits)
        call.ssid = call.ssid * 10 + (c - '0');
    if (call.ssid > 15) {
        why = "SSID above 15 in '" + std::string(text) + "'";
        return std::nullopt;
    }
    return call;
}

// Appends exactly seven bytes, relying on parseCall having limited the base to six characters and
// the SSID to 15. 'A' (0x41) goes out as 0x82 and a padding blank as 0x40. SSID 7 with the end
// mark gives 0x60 | 0x0E | 0x01 = 0x6F.
void putAddress(std::string& frame, const Call& call, std::uint8_t flags)
{
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = i < call.base.size() ? call.base[i] : ' ';
        frame += static_cast<char>(static_cast<std::uint8_t>(c) << 1);
    }
    frame += static_cast<char>(ReservedBits | (call.ssid << 1) | flags);
}

// Drops blanks wherever they stand, not just at the end. The characters are returned unescaped and
// may be control characters, so addressText escapes them before they are shown.
std::string callOf(std::string_view address)
{
    std::string call;
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = static_cast<char>(static_cast<std::uint8_t>(address[i]) >> 1);
        if (c != ' ')
            call += c;
    }
    const int ssid = (static_cast<std::uint8_t>(address[6]) >> 1) & 0x0F;
    if (ssid != 0)
        call += "-" + std::to_string(ssid);
    return call;
}

// "SRC>DST,DIGI..." with '*' after every repeated digipeater, or after the last one only.
std::string addressText(const ParsedFrame& frame, bool starEveryRepeated)
{
    // One more than the index of the last repeated digipeater, so that 0 can stand for none.
    std::size_t lastRepeated = 0;
    for (std::size_t i = 0; i < frame.digipeaters.size(); ++i)
        if (frame.digipeaters[i].repeated)
            lastRepeated = i + 1;
    std::string text = EscapeBytes(frame.source) + ">" + EscapeBytes(frame.destination);
    for (std::size_t i = 0; i < frame.digipeaters.size(); ++i) {
        const FrameAddress& digipeater = frame.digipeaters[i];
        text += "," + EscapeBytes(digipeater.call);
        if (starEveryRepeated ? digipeater.repeated : i + 1 == lastRepeated)
            text += '*';
    }
    return text;
}

// P/F is masked off, so 0x3F and 0x2F both give <SABM>. A UI frame yields an empty string, which
// AppendMonitorText uses to tell it from the types that have a tag.
std::string typeTag(std::uint8_t control)
{
    if ((control & 0x01) == 0)
        return "<I>";
    if ((control & 0x03) == 0x01) {
        switch (control & 0x0F) {
        case 0x01:
            return "<RR>";
        case 0x05:
            return "<RNR>";
        case 0x09:
            return "<REJ>";
        // Only 0x0D can get here, as the low two bits are known to be 01.
        default:
            return "<SREJ>";
        }
    }
    switch (control & 0xEF) {
    case 0x03:
        return "";
    case 0x2F:
        return "<SABM>";
    case 0x6F:
        return "<SABME>";
    case 0x43:
        return "<DISC>";
    case 0x0F:
        return "<DM>";
    case 0x63:
        return "<UA>";
    case 0x87:
        return "<FRMR>";
    case 0xAF:
        return "<XID>";
    case 0xE3:
        return "<TEST>";
    default: {
        char tag[16];
        // Prints the whole control byte, P/F included, since no known type explains it.
        std::snprintf(tag, sizeof tag, "<U 0x%02x>", control);
        return tag;
    }
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// Undoes EscapeBytes, taking hex digits of either case. Anything not exactly of the form <0xNN> is
// copied as it stands, so "<0xZZ>" or a sequence cut off at the end passes through unchanged.
std::string UnescapeBytes(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 3) == "<0x" && i + 5 < text.size() && text[i + 5] == '>') {
            const int high = hexDigit(text[i + 3]);
            const int low = hexDigit(text[i + 4]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                // Five here and one from the loop step over the six characters of the escape.
                i += 5;
                continue;
            }
        }
        bytes += text[i];
    }
    return bytes;
}

namespace {

// For each byte, whether it is written as <0xNN>.
constexpr std::array<bool, 256> escaped = [] {
    std::array<bool, 256> table{};
    // The same range is tested by anyEscaped and EscapeBytes. All three must change together, or
    // the fast and slow paths would print a byte differently.
    for (int byte = 0; byte < 256; ++byte)
        table[static_cast<std::size_t>(byte)] = byte < 0x20 || byte >= 0x7F;
    return table;
}();

constexpr char lowerDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned char byte)
{
    // An array of six characters without a terminating zero, so sizeof is the length to append.
    // Byte 0x0D becomes <0x0d>.
    const char escape[] = {'<', '0', 'x', lowerDigits[byte >> 4], lowerDigits[byte & 0x0F], '>'};
    out.append(escape, sizeof escape);
}

// "-N" of an address whose SSID is not 0, written at to; returns its end.
char* putSsid(char* to, std::string_view address)
{
    const int ssid = (static_cast<std::uint8_t>(address[6]) >> 1) & 0x0F;
    if (ssid != 0) {
        *to++ = '-';
        // The SSID has four bits, so the tens digit can only be 1.
        if (ssid >= 10)
            *to++ = '1';
        *to++ = static_cast<char>('0' + ssid % 10);
    }
    return to;
}

// The most an address's text takes: six escaped characters, "-15", and a ',' and a '*' around it.
constexpr std::size_t MaxCallText = 6 * 6 + 3 + 2;

// Whether any of eight bytes is below 0x20 or above 0x7E (each test sets a byte's high bit).
bool anyEscaped(std::uint64_t bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = ones * 0x80;
    // 0x1F - 0x20 wraps to 0xFF and sets the high bit; 0x7F + 1 does so in the next line. A borrow
    // or carry into a neighbour can only start at a byte that is itself a hit, so the answer for
    // the whole word stays right, though it does not tell which byte it was.
    const std::uint64_t below = (bytes - ones * 0x20) & ~bytes;
    const std::uint64_t above = bytes | (bytes + ones * 0x01);
    return ((below | above) & highs) != 0;
}

// callOf's text, escaped, written at to (with 8 bytes of room past the text); returns its end.
char* putCall(char* to, std::string_view address)
{
    // The usual call: six bytes of letters and digits, blanks only at its end. Taken eight bytes
    // at a time: each byte shifted down, the blanks found, and the call stored in one go.
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t sevens = 0x7F7F7F7F7F7F7F7Full;
        constexpr std::uint64_t callHighs = 0x0000808080808080ull;
        // Only six bytes are loaded, so the upper two must start as zero.
        std::uint64_t word = 0;
        std::memcpy(&word, address.data(), 6);
        // The shift moves each byte's lowest bit into the top of the byte below; the mask removes
        // it.
        const std::uint64_t chars = (word >> 1) & 0x00007F7F7F7F7F7Full;
        // A byte's high bit set where the character is a blank; exact, as no carry crosses a byte.
        const std::uint64_t flipped = chars ^ 0x0000202020202020ull;
        // The two zero bytes past the call would be misjudged if left in, so callHighs keeps only
        // the six real ones. For "BASE" bits 39 and 47 are set, and 39 / 8 gives length 4.
        const std::uint64_t blanks = ~(((flipped & sevens) + sevens) | flipped | sevens) & callHighs;
        const std::size_t length = blanks == 0 ? 6 : static_cast<std::size_t>(std::countr_zero(blanks)) / 8;
        // The blanks expected if nothing but blanks follows the first one. "AB C" has blanks at 2,
        // 4 and 5 where 2 to 5 are expected, so it goes to the loop below, which drops the inner
        // blank.
        const std::uint64_t trailing = blanks == 0 ? 0 : callHighs & (~0ull << (length * 8));
        // The two bytes past the call stand in as plain letters for the test.
        if (blanks == trailing && !anyEscaped(chars | 0x4141000000000000ull)) {
            // Writes eight bytes whatever the length; the surplus is overwritten by what follows
            // or lies past the returned end. This is why the buffer needs 8 bytes of room.
            std::memcpy(to, &chars, sizeof chars);
            to += length;
            return putSsid(to, address);
        }
    }
    // Takes calls with inner blanks or characters to escape, and every call on a big-endian
    // machine. It must give the same text as the path above.
    for (std::size_t i = 0; i < 6; ++i) {
        const auto c = static_cast<unsigned char>(static_cast<std::uint8_t>(address[i]) >> 1);
        if (c == ' ')
            continue;
        if (escaped[c]) {
            *to++ = '<';
            *to++ = '0';
            *to++ = 'x';
            *to++ = lowerDigits[c >> 4];
            *to++ = lowerDigits[c & 0x0F];
            *to++ = '>';
        } else {
            *to++ = static_cast<char>(c);
        }
    }
    return putSsid(to, address);
}

void appendNumber(std::string& out, std::size_t number)
{
    // A 64-bit number has at most 20 digits, so to_chars cannot run out of room and its error code
    // is not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

}  // namespace

// Gives the same text as EscapeBytes, but appends to out and copies runs of plain bytes whole
// instead of one byte at a time.
void AppendEscaped(std::string& out, std::string_view bytes)
{
    std::size_t plain = 0;  // start of the run of bytes written as they are
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Eight plain bytes at a time, as most text is.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if (anyEscaped(word))
                break;
            i += 8;
        }
        // The eight-byte steps can land exactly on the end, where bytes[i] must not be read.
        if (i == bytes.size())
            break;
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The word holds a byte to escape, but perhaps not this one, or fewer than eight bytes are
        // left. The byte stays in the open run and the search goes on from the next.
        if (!escaped[byte])
            continue;
        out.append(bytes.data() + plain, i - plain);
        appendEscape(out, byte);
        plain = i + 1;
    }
    out.append(bytes.data() + plain, bytes.size() - plain);
}

// Writes what FrameToText returns, without building a ParsedFrame, but names the frame type where
// it can instead of showing the control byte. Text already in out is kept.
void AppendMonitorText(std::string& out, std::string_view frame)
{
    std::size_t count = 0;  // addresses read, as ParseFrame reads them
    for (bool ended = false; !ended; ++count) {
        if (frame.size() < (count + 1) * AddressLength || count >= 2 + MaxDigipeaters) {
            // The break skips the loop's ++count, so count stays 0 and the test below reports a
            // bad frame.
            count = 0;
            break;
        }
        ended = (static_cast<std::uint8_t>(frame[count * AddressLength + 6]) & EndOfAddress) != 0;
    }
    std::size_t position = count * AddressLength;
    // Also catches an end mark on the destination, which leaves no source, and a frame that stops
    // before its control byte.
    if (count < 2 || position >= frame.size()) {
        out += "<bad frame of ";
        appendNumber(out, frame.size());
        out += " bytes>";
        return;
    }
    const std::size_t start = out.size();
    // Digipeaters start at index 2, so 0 matches none of them and no star is written.
    std::size_t lastRepeated = 0;
    for (std::size_t i = 2; i < count; ++i)
        if ((static_cast<std::uint8_t>(frame[i * AddressLength + 6]) & RepeatedBit) != 0)
            lastRepeated = i;
    // The calls are put together on the stack and added at once.
    char calls[(2 + MaxDigipeaters) * MaxCallText + 8];
    // The source is second in the frame but first in the text.
    char* end = putCall(calls, frame.substr(AddressLength, AddressLength));
    *end++ = '>';
    end = putCall(end, frame.substr(0, AddressLength));
    for (std::size_t i = 2; i < count; ++i) {
        *end++ = ',';
        end = putCall(end, frame.substr(i * AddressLength, AddressLength));
        if (i == lastRepeated)
            *end++ = '*';
    }
    out.append(calls, end);
    const auto control = static_cast<std::uint8_t>(frame[position++]);
    if (hasInfo(control) && position < frame.size()) {
        out += ':';
        // Skips the PID. If the PID is the last byte, substr gives an empty view and the text ends
        // with the ':'.
        AppendEscaped(out, frame.substr(position + 1));
        return;
    }
    // The type where FrameToText shows the control byte, unless the calls hold a ':' (the view
    // then cannot tell the type from the information) or the frame is a UI frame without a PID.
    const std::string_view callText(out.data() + start, out.size() - start);
    // callText points into out, so it is searched before anything more is appended, which could
    // move the buffer.
    const std::string type = callText.find(':') == std::string_view::npos ? typeTag(control) : std::string();
    if (!type.empty()) {
        out += ' ';
        out += type;
        return;
    }
    constexpr char digits[] = "0123456789ABCDEF";
    const char text[] = {' ', '<', 'c', 't', 'l', ' ', digits[control >> 4], digits[control & 0x0F], '>'};
    out.append(text, sizeof text);
}

// The plain byte-by-byte form, for text that is returned as a string of its own.
std::string EscapeBytes(std::string_view bytes)
{
    std::string text;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "<0x%02x>", u);
            text += escape;
        } else {
            text += c;
        }
    }
    return text;
}

// Builds a UI frame from monitor text, as in "SRC>DST,DIGI*:info". On failure it returns nullopt
// and puts the reason in why, if given; on success why is left untouched.
std::optional<std::string> FrameFromText(std::string_view text, std::string* why)
{
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    // The first '>' and the first ':' divide the text, so the information may hold more of both.
    const std::size_t arrow = text.find('>');
    const std::size_t colon = text.find(':');
    if (arrow == std::string_view::npos || colon == std::string_view::npos || colon < arrow) {
        reason = "frame text must look like SRC>DST,PATH:info";
        return std::nullopt;
    }
    const auto source = parseCall(text.substr(0, arrow), reason);
    if (!source)
        return std::nullopt;

    std::vector<Call> calls;       // the destination, then the digipeaters
    std::size_t repeatedUpTo = 0;  // calls[1..repeatedUpTo] are repeated
    std::string_view path = text.substr(arrow + 1, colon - arrow - 1);
    while (true) {
        const std::size_t comma = path.find(',');
        std::string_view call = path.substr(0, comma);
        // A star on the destination is not stripped, as calls is still empty then, and parseCall
        // refuses it.
        if (!calls.empty() && call.ends_with('*')) {
            call.remove_suffix(1);
            // Taken before the push, so it is the index this call will get. In "A>B,C,D*,E" it
            // becomes 2, which marks C as repeated along with D.
            repeatedUpTo = calls.size();
        }
        auto parsed = parseCall(call, reason);
        if (!parsed)
            return std::nullopt;
        calls.push_back(std::move(*parsed));
        if (comma == std::string_view::npos)
            break;
        // After a trailing comma the path is empty, and the next round fails on an empty call.
        path.remove_prefix(comma + 1);
    }
    // The loop has pushed at least the destination, so the subtraction cannot wrap.
    if (calls.size() - 1 > MaxDigipeaters) {
        reason = "at most 8 via calls";
        return std::nullopt;
    }
    const std::string info = UnescapeBytes(text.substr(colon + 1));
    if (info.size() > MaxInfo) {
        reason = "info longer than 2048 bytes";
        return std::nullopt;
    }

    std::string frame;
    // A UI frame is a command: C bit set in the destination, clear in the source.
    putAddress(frame, calls[0], CommandBit);
    // Exactly one address carries the end mark: the source if there are no digipeaters, otherwise
    // the last of them.
    putAddress(frame, *source, calls.size() == 1 ? EndOfAddress : 0);
    for (std::size_t i = 1; i < calls.size(); ++i)
        putAddress(frame, calls[i], (i <= repeatedUpTo ? RepeatedBit : 0) | (i + 1 == calls.size() ? EndOfAddress : 0));
    frame += '\x03';
    // After the UI control byte comes the PID 0xF0, which in AX.25 means no layer 3 protocol.
    frame += '\xF0';
    return frame + info;
}

// Reads addresses until one has the end mark and fails if the bytes run out first or ten addresses
// pass without it. Characters in calls are not checked, so a frame with odd calls still parses.
std::optional<ParsedFrame> ParseFrame(std::string_view frame, std::string* why)
{
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    ParsedFrame parsed;
    std::size_t count = 0;  // addresses read
    for (bool ended = false; !ended; ++count) {
        if (frame.size() < (count + 1) * AddressLength || count >= 2 + MaxDigipeaters) {
            reason = "malformed address field";
            return std::nullopt;
        }
        const std::string_view address = frame.substr(count * AddressLength, AddressLength);
        const auto last = static_cast<std::uint8_t>(address[6]);
        ended = (last & EndOfAddress) != 0;
        if (count == 0)
            parsed.destination = callOf(address);
        else if (count == 1)
            parsed.source = callOf(address);
        else
            parsed.digipeaters.push_back({callOf(address), (last & RepeatedBit) != 0});
    }
    std::size_t position = count * AddressLength;
    if (count < 2 || position >= frame.size()) {
        reason = "malformed frame";
        return std::nullopt;
    }
    parsed.control = static_cast<std::uint8_t>(frame[position++]);
    if (hasInfo(parsed.control) && position < frame.size()) {
        parsed.hasPid = true;
        parsed.pid = static_cast<std::uint8_t>(frame[position++]);
        parsed.info = std::string(frame.substr(position));
    }
    return parsed;
}

// Puts a star after the last repeated digipeater only, the form FrameFromText reads back. A frame
// without a PID shows its control byte instead, such as " <ctl 3F>".
std::string FrameToText(std::string_view frame)
{
    const auto parsed = ParseFrame(frame);
    if (!parsed)
        return "<bad frame of " + std::to_string(frame.size()) + " bytes>";
    const std::string text = addressText(*parsed, false);
    if (parsed->hasPid)
        return text + ":" + EscapeBytes(parsed->info);
    char control[16];
    std::snprintf(control, sizeof control, " <ctl %02X>", parsed->control);
    return text + control;
}

// Differs from FrameToText in starring every repeated digipeater, writing the type after the ':'
// and giving the parse error instead of the size. A UI frame has no tag, so its information
// follows the ':' directly.
std::string FrameToDetailedText(std::string_view frame)
{
    std::string why;
    const auto parsed = ParseFrame(frame, &why);
    if (!parsed)
        return "<" + why + ">";
    std::string text = addressText(*parsed, true) + ":" + typeTag(parsed->control);
    if (parsed->hasPid)
        text += EscapeBytes(parsed->info);
    return text;
}

}  // namespace kestrel::ax25
