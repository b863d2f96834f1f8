#pragma once
// Binding of one named argument from a page call's payload. Each function
// gives the value, or the whole rejection text
// "invalid args `{key}` for command `{command}`: {detail}".
//
// Kinds are checked strictly: no number is taken as a boolean, no string as a
// number, no fraction or out-of-range number as a 32-bit integer.
//
// Pure: any thread, no locks, no I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/request.h"
#include "core/result.h"
#include "core/settings.h"

namespace selvane::commands {

using Payload = std::variant<nlohmann::json, RawBytes>;

Result<std::string> bind_string(std::string_view command, std::string_view key, const Payload& payload);
Result<bool> bind_bool(std::string_view command, std::string_view key, const Payload& payload);
// Any JSON number, rounded to the nearest 32-bit float; beyond the float
// range it becomes the infinity of its sign.
Result<float> bind_f32(std::string_view command, std::string_view key, const Payload& payload);
Result<std::int32_t> bind_i32(std::string_view command, std::string_view key, const Payload& payload);
// A string, or null / an absent key for none.
Result<std::optional<std::string>> bind_optional_string(std::string_view command, std::string_view key,
                                                        const Payload& payload);
// An array of arrays of exactly two strings.
Result<PairList> bind_pair_list(std::string_view command, std::string_view key, const Payload& payload);

// The rejection text for an argument that cannot be bound.
std::string binding_error(std::string_view command, std::string_view key, std::string_view detail);

// A double rounded to the nearest 32-bit float the way IEEE conversion does
// (values past the largest float by half a unit or more become infinity),
// without the undefined behaviour of an out-of-range cast.
float to_f32(double value);

}  // namespace selvane::commands
