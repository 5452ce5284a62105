// GetHeader: the reader of AGWPE's monitor texts, such as
// " 1:Fm N0CALL-1 To APRS Via WIDE1-1,WIDE2-1 <UI pid=F0 Len=12 >[10:15:02]\rHello world!\r".
#include <algorithm>
#include <limits>

#include "agw/AX25Codec.h"
#include "text/TextHelpers.h"

namespace kestrel::ax25 {

namespace {

constexpr std::size_t InfoMax = 256;

// The value of an all-digit word, or 0; numbers beyond int saturate.
int wordValue(const std::string& word)
{
    if (!IsNumeric(word))
        return 0;
    return static_cast<int>(std::min<long long>(DigitsValue(word), std::numeric_limits<int>::max()));
}

void skipTo(std::string& text, char c)
{
    NextToken(text, c);
}

bool isLinkControl(const std::string& type)
{
    return type == "UA" || type == "FRMR" || type == "DISC" || type == "DM" || type == "SABM";
}

bool isSupervisory(const std::string& type)
{
    return type == "RR" || type == "RNR" || type == "REJ";
}

// Reads the PID and length of "pid=F0 Len=12 >"; false when the length is not a number.
bool readUIFields(std::string& rest, MonitorHeader& out)
{
    skipTo(rest, '=');
    std::string pid = NextToken(rest, '>');
    std::string lengthText = "0";
    if (pid.find("Len=") != std::string::npos) {
        std::string fields = pid;
        pid = NextWord(fields);
        skipTo(fields, '=');
        lengthText = NextWord(fields);
    }
    out.pid = pid;
    if (!IsNumeric(lengthText))
        return false;
    out.length = wordValue(lengthText);
    return true;
}

// Reads "R1 S2 pid=F0 Len=5 >"; false when the length is not a number.
bool readIFields(std::string& rest, MonitorHeader& out)
{
    skipTo(rest, 'R');
    out.nr = wordValue(NextWord(rest));
    skipTo(rest, 'S');
    out.ns = wordValue(NextWord(rest));
    skipTo(rest, '=');
    out.pid = NextWord(rest);
    skipTo(rest, '=');
    const std::string lengthText = NextWord(rest);
    if (!IsNumeric(lengthText))
        return false;
    out.length = wordValue(lengthText);
    return true;
}

std::string readInformation(std::string& rest, const std::string& pid)
{
    if (rest.empty())
        return {};
    skipTo(rest, '\r');
    std::string info = rest.substr(0, InfoMax);
    // Link-layer PIDs of the engine: keep only the first line (two LF-separated pieces for CD and CC).
    if (pid == "CD" || pid == "CC") {
        std::string line = NextToken(info, '\r');
        const std::string first = NextToken(line, '\n');
        info = first + '\r' + NextToken(line, '\n');
    } else if (pid == "CF") {
        std::string line = NextToken(info, '\r');
        info = NextToken(line, '\n');
    }
    return info;
}

// What a text that cannot be read leaves; the exception line is for a real failure only.
bool unread(MonitorHeader& out)
{
    out.info = "\r";
    out.length = 1;
    return false;
}

bool failed(const Logger& log, MonitorHeader& out)
{
    log.PutLog(1, " Exception on module GetHeader");
    return unread(out);
}

}  // namespace

bool GetHeader(const Logger& log, std::string_view text, MonitorHeader& out)
{
    out = MonitorHeader{};
    try {
        log.PutLog(4, "{L2} GetHeader ->" + std::string(text));
        log.DumpHex(5, text);

        std::string rest(text);
        std::string portText = NextToken(rest, ':');
        const std::string portWord = NextWord(portText);
        if (portWord.empty()) {
            // An empty or broken text from the engine: nothing failed here, and at level 1 each
            // such text would cost a line.
            log.PutLog(3, "{L2} GetHeader Monitor text without a port, discarded");
            return unread(out);
        }
        const auto first = static_cast<unsigned char>(portWord[0]);
        out.port = first == 0 ? '\0' : static_cast<char>(first - 1);

        NextWord(rest);
        out.from = NextWord(rest);
        NextWord(rest);
        out.to = NextWord(rest);

        std::string path = NextToken(rest, '<');
        if (UpperCase(path).find("VIA ") != std::string::npos) {
            NextWord(path);
            out.via = ReplaceChar(RemoveChar(path, ' '), ',', " ");
        }

        out.type = NextWord(rest);
        if (isLinkControl(out.type))
            return true;
        if (isSupervisory(out.type)) {
            std::string word = NextWord(rest);
            if (!word.empty() && word[0] == 'P')
                word = NextWord(rest);
            if (word.size() >= 2 && word[0] == 'R' && word[1] >= '0' && word[1] <= '9')
                out.nr = word[1] - '0';
            return true;
        }

        const bool ui = out.type == "UI";
        const bool iFrame = out.type == "I";
        if (ui || iFrame) {
            const bool hasLength = ui ? readUIFields(rest, out) : readIFields(rest, out);
            if (hasLength)
                out.info = readInformation(rest, out.pid);
        }
        if (!out.info.empty() && out.info.back() == '\0')
            out.info.pop_back();
        if ((ui || iFrame) && out.info.empty()) {
            out.info = "\r";
            out.length = 1;
        }
        return true;
    } catch (...) {
        return failed(log, out);
    }
}

}  // namespace kestrel::ax25
