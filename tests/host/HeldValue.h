#pragma once
// The value a row of the settings table holds in the settings, whatever its type.
#include <string>
#include <type_traits>
#include <variant>

#include "host/SettingsTable.h"

namespace kestrel::test {

using HeldValue = std::variant<std::string, int, bool>;

inline HeldValue Held(const SettingRow& row, const Settings& settings)
{
    return std::visit(
        [&](auto field) {
            const auto& value = field.of(settings);
            return HeldValue(std::in_place_type<std::remove_cvref_t<decltype(value)>>, value);
        },
        row.field);
}

}  // namespace kestrel::test
