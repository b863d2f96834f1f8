/*
 * Turns one named member of a page call's payload into a typed C++ value or a complete rejection
 * text. Each bind function first calls lookup, which deals with bytes payloads and absent keys,
 * then checks the JSON kind itself and converts. Mismatches are worded by describe and
 * invalid_type and wrapped by binding_error, so the texts share one form. Nothing is kept between
 * calls.
 */
#include "commands/arguments.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/shown_value.h"

namespace selvane::commands {
namespace {

using nlohmann::json;

// How a mismatch names the value it met: its kind, and for a string or a
// number the value itself.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    // dump keeps the decimal point of a whole number, so 1.0 is shown as 1.0 and can be told from
    // the integer 1.
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return "string " + json_quote(shown_value(v.get_ref<const std::string&>()));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "bytes";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

// For an object where a boolean is wanted this gives "invalid type: map, expected a boolean".
std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// Finds the member `key`. An absent member is nullptr when `optional`, a
// "missing required key" error otherwise; a bytes payload is always an error.
Result<const json*> lookup(std::string_view command, std::string_view key, const Payload& payload,
                           bool optional) {
  if (std::holds_alternative<RawBytes>(payload)) {
    return fail(binding_error(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                    key)));
  }
  const json& object = std::get<json>(payload);
  // A payload that is not an object, such as null or an array, is treated as one without members.
  // The pointer returned for a found member points into payload, so it is valid only as long as
  // payload is.
  if (object.is_object()) {
    if (auto it = object.find(key); it != object.end()) return &*it;
  }
  // This is a success that holds nullptr. Callers that pass optional = false never get it, which
  // is why they dereference the result twice without a null check. A member that is present but
  // null comes back as a pointer to a JSON null instead.
  if (optional) return nullptr;
  return fail(binding_error(command, key, fmt::format("command {} missing required key {}", command, key)));
}

constexpr std::string_view kPairExpected = "a pair of two strings";

}  // namespace

std::string binding_error(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// Casting a double beyond the float range is undefined, so such values are settled before the
// cast. 3.4028235e38 lies just above the largest float but below kOverflow and becomes the largest
// float; 1e39 becomes infinity and -1e39 minus infinity.
float to_f32(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Half a unit in the last place above the largest float: from here on,
  // round-to-nearest-even gives infinity.
  constexpr double kOverflow = 0x1p128 - 0x1p103;
  // NaN compares false with everything, so the range test below could not catch it.
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  const double magnitude = std::fabs(value);
  if (magnitude > kMax) {
    const float edge = magnitude >= kOverflow ? std::numeric_limits<float>::infinity()
                                              : std::numeric_limits<float>::max();
    // edge is built from the magnitude, so the sign has to be put back here.
    return std::signbit(value) ? -edge : edge;
  }
  return static_cast<float>(value);
}

// An empty string is accepted; a JSON null is a mismatch, unlike in bind_optional_string.
Result<std::string> bind_string(std::string_view command, std::string_view key, const Payload& payload) {
  auto found = lookup(command, key, payload, false);
  if (!found) return fail(found.error());
  const json& v = **found;
  if (!v.is_string()) return fail(binding_error(command, key, invalid_type(v, "a string")));
  return v.get<std::string>();
}

Result<bool> bind_bool(std::string_view command, std::string_view key, const Payload& payload) {
  auto found = lookup(command, key, payload, false);
  if (!found) return fail(found.error());
  const json& v = **found;
  if (!v.is_boolean()) return fail(binding_error(command, key, invalid_type(v, "a boolean")));
  return v.get<bool>();
}

// Integers are accepted too and pass through double on the way. 16777217 is exact as a double but
// lies halfway between two floats, and becomes 16777216.
Result<float> bind_f32(std::string_view command, std::string_view key, const Payload& payload) {
  auto found = lookup(command, key, payload, false);
  if (!found) return fail(found.error());
  const json& v = **found;
  switch (v.type()) {
    case json::value_t::number_integer: return to_f32(static_cast<double>(v.get<std::int64_t>()));
    case json::value_t::number_unsigned: return to_f32(static_cast<double>(v.get<std::uint64_t>()));
    case json::value_t::number_float: return to_f32(v.get<double>());
    default: return fail(binding_error(command, key, invalid_type(v, "a 32-bit float")));
  }
}

Result<std::int32_t> bind_i32(std::string_view command, std::string_view key, const Payload& payload) {
  auto found = lookup(command, key, payload, false);
  if (!found) return fail(found.error());
  const json& v = **found;
  constexpr std::string_view kExpected = "a 32-bit signed integer";
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // The unsigned test must come first, because is_number_integer is true for unsigned values as
  // well. Read as a signed 64-bit number, 18446744073709551615 would turn into -1 and pass the
  // range check.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int32_t>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= kMin && n <= kMax) return static_cast<std::int32_t>(n);
  } else {
    // A float ends here even when it is whole: 5.0 is an invalid type, not 5.
    return fail(binding_error(command, key, invalid_type(v, kExpected)));
  }
  // Reached only by integers outside the range. 2147483648 is one above kMax and gets "invalid
  // value", where a wrong kind gets "invalid type".
  return fail(binding_error(command, key, fmt::format("invalid value: {}, expected {}", describe(v), kExpected)));
}

Result<std::optional<std::string>> bind_optional_string(std::string_view command, std::string_view key,
                                                        const Payload& payload) {
  auto found = lookup(command, key, payload, true);
  if (!found) return fail(found.error());
  const json* v = *found;
  // Absent and null both bind to an empty optional; an empty string stays a value.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(binding_error(command, key, invalid_type(*v, "a string or null")));
  return std::optional<std::string>{v->get<std::string>()};
}

// The first bad element rejects the whole list, so a caller never sees part of one. An empty array
// gives an empty list, and order and duplicates are kept.
Result<PairList> bind_pair_list(std::string_view command, std::string_view key, const Payload& payload) {
  auto found = lookup(command, key, payload, false);
  if (!found) return fail(found.error());
  const json& v = **found;
  if (!v.is_array()) return fail(binding_error(command, key, invalid_type(v, "a list of pairs of two strings")));
  PairList pairs;
  pairs.reserve(v.size());
  for (const json& pair : v) {
    if (!pair.is_array()) return fail(binding_error(command, key, invalid_type(pair, kPairExpected)));
    // The list [["a","b"],["c"]] fails at its second element with "invalid length 1, expected a
    // pair of two strings".
    if (pair.size() != 2) {
      return fail(binding_error(command, key,
                                fmt::format("invalid length {}, expected {}", pair.size(), kPairExpected)));
    }
    for (const json& member : pair) {
      if (!member.is_string()) return fail(binding_error(command, key, invalid_type(member, "a string")));
    }
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return pairs;
}

}  // namespace selvane::commands
