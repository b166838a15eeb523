/*
 * Reads single members out of JSON objects, with the plain readers layered on the optional ones,
 * so a plain reader adds only its fallback: empty text, false or 0. Booleans and text lists have
 * their type tested here, while text and integers are handed to the shared JSON helpers.
 */
#include "core/domain/json_members.hpp"

namespace quorvane::domain {

std::string read_text(const Json& json, std::string_view name) {
    return read_optional_text(json, name).value_or("");
}

std::optional<std::string> read_optional_text(const Json& json, std::string_view name) {
    return optional_string(json, name);
}

bool read_bool(const Json& json, std::string_view name) {
    return read_optional_bool(json, name).value_or(false);
}

std::optional<bool> read_optional_bool(const Json& json, std::string_view name) {
    const Json* member = find_member(json, name);
    if (!member || !member->is_boolean()) return std::nullopt;
    return member->get<bool>();
}

long long read_integer(const Json& json, std::string_view name) {
    return read_optional_integer(json, name).value_or(0);
}

std::optional<long long> read_optional_integer(const Json& json, std::string_view name) {
    return optional_integer(json, name);
}

std::vector<std::string> read_text_list(const Json& json, std::string_view name) {
    std::vector<std::string> result;
    const Json* member = find_member(json, name);
    if (!member || !member->is_array()) return result;
    // Elements that are not strings are skipped one by one, so ["a", 1, "b"] gives "a" and "b",
    // and an index in the result need not match the index in the array.
    for (const Json& element : *member)
        if (element.is_string()) result.push_back(element.get<std::string>());
    return result;
}

}  // namespace quorvane::domain
