/*
 * Parses JSON text strictly and reads members out of the result leniently. The parser turns
 * library exceptions and repeated member names into an Error, so a caller handles one kind of
 * failure. The member readers build on a lookup that takes a null, an absent member and a parent
 * that is no object as the same "nothing", and they leave it to the caller to decide whether that
 * matters.
 */
#include "core/util/json.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/util/error.hpp"

namespace quorvane {

Json parse_json_strict(std::string_view text) {
    // One set of seen keys per open object; the callback sees keys in order.
    std::vector<std::set<std::string>> open_objects;
    // Holds the first repeated name only; later repeats leave it alone, so the message names the
    // earliest one in the text.
    std::string duplicate;
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                // A fresh set per object lets the same name recur at another depth: {"a":{"a":1}}
                // passes, while {"a":1,"a":2} is refused.
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    duplicate.empty())
                    duplicate = parsed.get<std::string>();
                break;
            default:
                break;
        }
        // Returning true keeps the parsed part; false would drop it from the result.
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& e) {
        // Not only syntax errors: a number beyond a double's range ("1e400")
        // is reported as out_of_range, and must fail the same way.
        throw Error("The JSON text could not be read: " + std::string(e.what()) + ".");
    }
    // Checked only after the whole text has parsed, so a syntax error is reported ahead of a
    // repeated member.
    if (!duplicate.empty()) throw Error("The JSON text gives the member \"" + duplicate + "\" twice.");
    return value;
}

std::string to_compact_text(const Json& value) {
    // The indent of -1 puts everything on one line, and false leaves non-ASCII characters
    // unescaped. The replace handler writes U+FFFD for invalid UTF-8, where the default handler
    // would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_type(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a text";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::array:
            return "a list";
        case Json::value_t::object:
            return "an object";
        default:
            return "an unsupported value";
    }
}

const Json* find_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    // The pointer leads into `object`, so it holds only as long as that value lives and is not
    // changed.
    return &*it;
}

std::optional<std::string> optional_string(const Json& object, std::string_view name) {
    const Json* member = find_member(object, name);
    if (!member || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

const Json& json_null() {
    // Static, so the reference handed out stays valid after the call and every missing member can
    // share it.
    static const Json null;
    return null;
}

const Json& json_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return json_null();
    auto found = object.find(name);
    return found == object.end() ? json_null() : *found;
}

std::optional<long long> optional_integer(const Json& json, std::string_view name) {
    const Json* member = find_member(json, name);
    if (!member) return std::nullopt;
    if (member->is_number_integer()) return member->get<long long>();
    if (member->is_number_unsigned()) {
        auto value = member->get<unsigned long long>();
        if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(value);
    }
    if (member->is_number_float()) {
        double value = member->get<double>();
        // Only whole numbers in the exactly representable range count.
        if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 9007199254740992.0)
            return std::nullopt;
        // The checks above make this cast exact and defined: 12.0 gives 12, while 12.5, an
        // infinity or a value past the bound has already returned nothing.
        return static_cast<long long>(value);
    }
    return std::nullopt;
}

}  // namespace quorvane
