/*
 * Converts between monitor text and the bytes of an AX.25 frame. Going to bytes, frameFromText
 * splits the text, has parseCall check each call, undoes the escapes in the info and lays down the
 * address fields with putAddress. Going to text, frameToText walks the address fields until one
 * carries the end bit, prints them with addressText and puts typeTag's label for the control byte
 * before the escaped info. The functions keep no state between calls, and the shifts in putAddress
 * and addressText must stay each other's reverse.
 */
#include "FrameText.h"

#include <cctype>
#include <cstdio>

namespace air {

namespace {

constexpr std::size_t kAddrLen = 7;
constexpr std::size_t kMaxVias = 8;
constexpr std::size_t kMaxInfo = 2048;

struct Call {
    std::string base;
    int ssid = 0;
    bool starred = false;
};

// Splits a call at its first dash, so "ab1-10*" gives base AB1, ssid 10 and starred true when
// allowStar is set. Without allowStar the star stays in the text and is refused by the checks
// below. On failure *why is written without a null check, so why must point to a string.
std::optional<Call> parseCall(std::string_view text, bool allowStar, std::string* why)
{
    Call c;
    if (allowStar && !text.empty() && text.back() == '*') {
        c.starred = true;
        text.remove_suffix(1);
    }
    std::size_t dash = text.find('-');
    std::string_view base = text.substr(0, dash);
    if (base.empty() || base.size() > 6) {
        *why = "call '" + std::string(text) + "' must have 1 to 6 characters";
        return std::nullopt;
    }
    for (char ch : base) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            *why = "call '" + std::string(text) + "' may hold only letters and digits";
            return std::nullopt;
        }
        c.base += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (dash != std::string_view::npos) {
        std::string_view digits = text.substr(dash + 1);
        if (digits.empty() || digits.size() > 2) {
            *why = "bad SSID in '" + std::string(text) + "'";
            return std::nullopt;
        }
        int v = 0;
        for (char ch : digits) {
            if (!std::isdigit(static_cast<unsigned char>(ch))) {
                *why = "bad SSID in '" + std::string(text) + "'";
                return std::nullopt;
            }
            v = v * 10 + (ch - '0');
        }
        // Two digits can reach 99, but putAddress has only four bits for the SSID.
        if (v > 15) {
            *why = "SSID above 15 in '" + std::string(text) + "'";
            return std::nullopt;
        }
        c.ssid = v;
    }
    return c;
}

// Writes one 7-byte address: six characters shifted left by one and padded with spaces, then a
// byte holding the top bit, the two 0x60 bits, the SSID and the end bit. SSID 10 with topBit set
// and last clear gives 0x80 | 0x60 | 0x14 = 0xf4.
void putAddress(std::vector<std::uint8_t>& out, const Call& c, bool topBit, bool last)
{
    for (std::size_t i = 0; i < 6; ++i) {
        char ch = i < c.base.size() ? c.base[i] : ' ';
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(ch) << 1));
    }
    out.push_back(static_cast<std::uint8_t>((topBit ? 0x80 : 0) | 0x60 | (c.ssid << 1) | (last ? 1 : 0)));
}

std::string addressText(std::span<const std::uint8_t> a)
{
    std::string s;
    for (std::size_t i = 0; i < 6; ++i) {
        char ch = static_cast<char>(a[i] >> 1);
        if (ch != ' ')
            s += ch;
    }
    int ssid = (a[6] >> 1) & 0x0f;
    if (ssid != 0)
        s += "-" + std::to_string(ssid);
    return escapeBytes(s);
}

std::string typeTag(std::uint8_t ctl)
{
    if ((ctl & 0x01) == 0)
        return "<I>";
    if ((ctl & 0x03) == 0x01) {
        switch (ctl & 0x0f) {
        case 0x01: return "<RR>";
        case 0x05: return "<RNR>";
        case 0x09: return "<REJ>";
        default: return "<SREJ>";
        }
    }
    // The mask drops bit 0x10, the poll/final bit, so 0x3f and 0x2f are both <SABM>. A UI frame
    // gets no label, which is why its info follows the colon directly.
    switch (ctl & 0xef) {
    case 0x03: return "";
    case 0x2f: return "<SABM>";
    case 0x6f: return "<SABME>";
    case 0x43: return "<DISC>";
    case 0x0f: return "<DM>";
    case 0x63: return "<UA>";
    case 0x87: return "<FRMR>";
    case 0xaf: return "<XID>";
    case 0xe3: return "<TEST>";
    default: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "<U 0x%02x>", ctl);
        return buf;
    }
    }
}

int hexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

}  // namespace

std::string unescapeBytes(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a complete six-character escape is replaced: <0x0d> becomes the byte 13, and i
        // moves on by 5 here and by 1 in the loop. Anything else, such as <0xzz>, is copied as it
        // stands.
        if (text[i] == '<' && i + 5 < text.size() && text.substr(i, 3) == "<0x" && text[i + 5] == '>') {
            int hi = hexDigit(text[i + 3]);
            int lo = hexDigit(text[i + 4]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 5;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string escapeBytes(std::string_view bytes)
{
    std::string out;
    for (char ch : bytes) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<0x%02x>", u);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> frameFromText(std::string_view text, std::string* why)
{
    std::string ignored;
    if (why == nullptr)
        why = &ignored;
    // The first '>' and the first ':' divide the text, so the info may hold both characters again.
    std::size_t gt = text.find('>');
    std::size_t colon = text.find(':');
    if (gt == std::string_view::npos || colon == std::string_view::npos || colon < gt) {
        *why = "frame text must look like SRC>DST,PATH:info";
        return std::nullopt;
    }
    auto src = parseCall(text.substr(0, gt), false, why);
    if (!src)
        return std::nullopt;
    std::string_view rest = text.substr(gt + 1, colon - gt - 1);
    std::vector<Call> calls;
    while (true) {
        std::size_t comma = rest.find(',');
        auto c = parseCall(rest.substr(0, comma), !calls.empty(), why);
        if (!c)
            return std::nullopt;
        calls.push_back(*c);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (calls.size() - 1 > kMaxVias) {
        *why = "at most 8 via calls";
        return std::nullopt;
    }
    std::string info = unescapeBytes(text.substr(colon + 1));
    if (info.size() > kMaxInfo) {
        *why = "info longer than 2048 bytes";
        return std::nullopt;
    }
    std::size_t lastStar = 0;  // index into calls; 0 means no via repeated yet
    // Finds the last starred via. With DST,A,B*,C that is index 2, so A and B get the top bit
    // below and C does not.
    for (std::size_t i = 1; i < calls.size(); ++i)
        if (calls[i].starred)
            lastStar = i;

    std::vector<std::uint8_t> frame;
    putAddress(frame, calls[0], true, false);  // destination: C bit set, a command
    putAddress(frame, *src, false, calls.size() == 1);
    for (std::size_t i = 1; i < calls.size(); ++i)
        putAddress(frame, calls[i], i <= lastStar, i + 1 == calls.size());
    frame.push_back(0x03);
    frame.push_back(0xf0);
    frame.insert(frame.end(), info.begin(), info.end());
    return frame;
}

std::string frameToText(std::span<const std::uint8_t> frame)
{
    std::size_t n = 0;
    while (true) {
        // The size test comes before the read of the end bit, so a frame without one stops here
        // instead of being read past its data. Ten addresses are the limit: destination, source
        // and eight vias.
        if ((n + 1) * kAddrLen > frame.size() || n >= 2 + kMaxVias)
            return "<malformed address field>";
        bool last = frame[n * kAddrLen + 6] & 0x01;
        ++n;
        if (last)
            break;
    }
    if (n < 2 || n * kAddrLen >= frame.size())
        return "<malformed frame>";
    std::string s = addressText(frame.subspan(kAddrLen, kAddrLen)) + ">" + addressText(frame.subspan(0, kAddrLen));
    for (std::size_t i = 2; i < n; ++i) {
        s += "," + addressText(frame.subspan(i * kAddrLen, kAddrLen));
        if (frame[i * kAddrLen + 6] & 0x80)
            s += '*';
    }
    std::size_t at = n * kAddrLen;
    std::uint8_t ctl = frame[at++];
    s += ":" + typeTag(ctl);
    bool hasInfo = (ctl & 0x01) == 0 || (ctl & 0xef) == 0x03;
    if (hasInfo && at < frame.size()) {
        ++at;  // PID
        auto info = frame.subspan(at);
        s += escapeBytes(std::string_view(reinterpret_cast<const char*>(info.data()), info.size()));
    }
    return s;
}

}  // namespace air
