#include "host/SettingValue.h"

#include <gtest/gtest.h>

#include "host/HeldValue.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {
namespace {

const SettingRow keep{"BRUTUS", "KEEP", ValueKind::Integer, "5", "0", FieldAt<&Settings::brutusKeep>, {.max = 100}};
const SettingRow dropOwn{"APRS", "DROP_OWN", ValueKind::Switch,
                         "NOT",  "NOT",      FieldAt<&Settings::aprs, &AprsRules::dropOwn>};
const SettingRow flood{"APRS", "UIFLOOD", ValueKind::UpperText,
                       "WIDE", "",        FieldAt<&Settings::aprs, &AprsRules::uiFlood>};
const SettingRow bind{"L2WORM", "BIND", ValueKind::Text, "", "", FieldAt<&Settings::wormBind>};
constexpr const char* ways[] = {"EAGER", "AX25"};
const SettingRow handOver{
    "SMART", "HANDOVER", ValueKind::UpperText, "EAGER", "EAGER", FieldAt<&Settings::smartHandOver>, {}, {}, ways};

// A text read for a row (or none, when the file does not give the key), the value its field then
// holds, and the refusal line, if any: the edges of a 32-bit number and of its sign, the defaults
// taken as they are, and fields reached inside a struct of the settings.
struct ValueCase {
    const SettingRow* row;
    std::optional<std::string> read;
    std::string defaultValue;
    HeldValue held;
    std::string refusal;
};

const ValueCase valueCases[] = {
    {&keep, "7", "5", 7, ""},
    {&keep, "+7", "5", 7, ""},
    {&keep, "-2147483648", "5", INT_MIN, ""},
    {&keep, "2147483648", "5", 5, "{KESTREL} ERROR Invalid integer value for [BRUTUS] KEEP, default used"},
    {&keep, "-2147483649", "5", 5, "{KESTREL} ERROR Invalid integer value for [BRUTUS] KEEP, default used"},
    {&keep, "99999999999999999999", "5", 5, "{KESTREL} ERROR Invalid integer value for [BRUTUS] KEEP, default used"},
    {&keep, "", "5", 5, "{KESTREL} ERROR Invalid integer value for [BRUTUS] KEEP, default used"},
    {&keep, "-", "5", 5, "{KESTREL} ERROR Invalid integer value for [BRUTUS] KEEP, default used"},
    {&keep, "0x10", "5", 5, "{KESTREL} ERROR Invalid integer value for [BRUTUS] KEEP, default used"},
    // A default is the node's own: it is not held to the range.
    {&keep, std::nullopt, "500", 500, ""},
    {&keep, std::nullopt, "0", 0, ""},
    {&dropOwn, "YES", "NOT", true, ""},
    {&dropOwn, std::nullopt, "NOT", false, ""},
    {&flood, "wide", "WIDE", std::string("WIDE"), ""},
    {&flood, std::nullopt, "wide", std::string("WIDE"), ""},
    {&bind, "Host.Example", "", std::string("Host.Example"), ""},
    // A word of the row's choices, in any case; another word, or none, is refused.
    {&handOver, "ax25", "EAGER", std::string("AX25"), ""},
    {&handOver, "EAGER", "EAGER", std::string("EAGER"), ""},
    {&handOver, "AX.25", "EAGER", std::string("EAGER"),
     "{KESTREL} ERROR Value AX.25 out of range for [SMART] HANDOVER (EAGER or AX25), default used"},
    {&handOver, "", "EAGER", std::string("EAGER"),
     "{KESTREL} ERROR Value  out of range for [SMART] HANDOVER (EAGER or AX25), default used"},
    {&handOver, std::nullopt, "EAGER", std::string("EAGER"), ""},
};

TEST(SettingValue, LandsInTheRowsFieldOrIsRefusedForTheDefault)
{
    for (const ValueCase& c : valueCases) {
        const std::string given = c.read ? *c.read : "(not given)";
        Settings settings;
        std::vector<std::string> refusals;
        ReadSettingValue(*c.row, settings, c.read, c.defaultValue, refusals);
        EXPECT_EQ(Held(*c.row, settings), c.held) << c.row->key << " " << given;
        EXPECT_EQ(refusals, c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal})
            << c.row->key << " " << given;
    }
}

}  // namespace
}  // namespace kestrel::test
