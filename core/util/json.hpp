#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Records that are hashed or compared as text keep the member order they were
// built with, so every JSON value in the core is ordered.
using Json = nlohmann::ordered_json;

// Parses JSON text, refusing a member given twice in one object (plain parsers
// silently keep the last one, which would let a duplicated member slip past
// validation). Throws Error with a sentence naming the problem.
Json parse_json_strict(std::string_view text);

// Compact text, as the system stores and hashes it.
std::string to_compact_text(const Json& value);

// The JSON type name used in validation messages ("a boolean", "a text" …).
std::string describe_json_type(const Json& value);

// Optional member access that treats absent and null alike.
const Json* find_member(const Json& object, std::string_view name);
// Member access that never throws: a missing member, or a non-object parent,
// reads as null.
const Json& json_member(const Json& object, std::string_view name);
const Json& json_null();
std::optional<std::string> optional_string(const Json& object, std::string_view name);
// The member when it is a whole number (an integral float within 2^53 too),
// else nothing.
std::optional<long long> optional_integer(const Json& object, std::string_view name);

// Sets the member only when there is a value: absent members stay absent.
template <typename Value>
void put_optional(Json& object, const char* name, const std::optional<Value>& value) {
    if (value) object[name] = *value;
}

}  // namespace quorvane
