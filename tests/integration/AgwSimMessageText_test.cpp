// The simulator program's log line for one message.
#include "agwsim/MessageText.h"

#include <gtest/gtest.h>

#include "agwsim/FrameText.h"

namespace kestrel::sim {
namespace {

// Checks the one-line log text that DescribeMessage makes from a message, one row per form the
// data can take: none, hex, decoded frame or quoted text. A row's braces fill SimMessage in the
// order kind, port, PID, from, to, data.
struct Row {
    const char* name;
    SimMessage message;
    std::string line;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class MessageTextRows : public ::testing::TestWithParam<Row> {};

TEST_P(MessageTextRows, DescribeTheMessage)
{
    EXPECT_EQ(DescribeMessage(GetParam().message), GetParam().line);
}

// The lengths count every data byte: the raw frame has 1 leading byte, 3 addresses of 7, control,
// PID and "hi", so 26. Strings holding zero bytes need an explicit length, or they would end
// early.
INSTANTIATE_TEST_SUITE_P(
    Messages, MessageTextRows,
    ::testing::Values(
        Row{"RegisterShowsNoPort", {'X', 1, 0, "N0CALL-10", "", ""}, "X from N0CALL-10 len 0"},
        Row{"BinaryAsHex", {'R', 1, 0, "", "", std::string("\xd5\x07\x00\x00", 4)}, "R len 4: d5 07 00 00"},
        Row{"RawFrameDecoded",
            {'K', 2, 0, "", "", '\0' + *FrameFromText("A>B,RELAY*:hi")},
            "K port 2 len 26: A>B,RELAY*:hi"},
        Row{"TextQuoted",
            {'C', 1, 0, "USER-1", "N0CALL-10", std::string("*** CONNECTED To Station USER-1\r\0", 33)},
            "C port 1 from USER-1 to N0CALL-10 len 33: \"*** CONNECTED To Station USER-1\\r\\0\""},
        Row{"PidShown",
            {'D', 1, 0xF0, "N0CALL-10", "USER-1", "a\"b"},
            "D port 1 pid F0 from N0CALL-10 to USER-1 len 3: \"a\\\"b\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::sim
