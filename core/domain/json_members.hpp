#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

// Member helpers shared by the domain's JSON conversions. Reading is lenient
// because the derivation never fails on data: an absent or null member reads
// as empty, and a member of the wrong type reads as absent.
namespace quorvane::domain {

std::string read_text(const Json& json, std::string_view name);
std::optional<std::string> read_optional_text(const Json& json, std::string_view name);
bool read_bool(const Json& json, std::string_view name);
std::optional<bool> read_optional_bool(const Json& json, std::string_view name);
long long read_integer(const Json& json, std::string_view name);
std::optional<long long> read_optional_integer(const Json& json, std::string_view name);
std::vector<std::string> read_text_list(const Json& json, std::string_view name);

// Each element of a list member converted with from_json; absent reads as empty.
template <typename T>
std::vector<T> read_list(const Json& json, std::string_view name) {
    std::vector<T> result;
    const Json* member = find_member(json, name);
    if (!member || !member->is_array()) return result;
    for (const Json& element : *member) {
        if (!element.is_object()) continue;
        T value;
        from_json(element, value);
        result.push_back(std::move(value));
    }
    return result;
}

}  // namespace quorvane::domain
