/*
 * Converts actor records to and from JSON, compares logins, and turns actor ids into names for
 * display. Reading fills a missing id or login from the other, so a partly filled record can still
 * be keyed by id in the directory. The directory copies the records into its own map, so the
 * pointers handed out by find point into it and must not outlive it.
 */
#include "core/domain/actor.hpp"

#include <algorithm>

#include "core/domain/json_members.hpp"

namespace quorvane::domain {

void to_json(Json& json, const ActorRecord& actor) {
    json = Json::object();
    json["id"] = actor.id;
    json["login"] = actor.login;
    put_optional(json, "name", actor.name);
    put_optional(json, "avatarUrl", actor.avatar_url);
}

void from_json(const Json& json, ActorRecord& actor) {
    actor.id = read_text(json, "id");
    actor.login = read_text(json, "login");
    // A record with only the login "ana" ends with "ana" in both fields; with neither present,
    // both stay empty.
    if (actor.login.empty()) actor.login = actor.id;
    if (actor.id.empty()) actor.id = actor.login;
    actor.name = read_optional_text(json, "name");
    actor.avatar_url = read_optional_text(json, "avatarUrl");
}

namespace {
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool same_login(std::string_view left, std::string_view right) {
    // The length test must come first, because this form of std::equal reads as many characters
    // from the right as the left holds.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return fold(a) == fold(b); });
}

bool contains_login(const std::vector<std::string>& logins, std::string_view login) {
    return std::any_of(logins.begin(), logins.end(), [&](const std::string& each) { return same_login(each, login); });
}

ActorDirectory::ActorDirectory(const std::vector<ActorRecord>& actors) {
    // The first record of an id wins, as the actor list starts with the viewer.
    for (const ActorRecord& actor : actors) actors_.emplace(actor.id, actor);
}

const ActorRecord* ActorDirectory::find(std::string_view id) const {
    auto found = actors_.find(id);
    return found == actors_.end() ? nullptr : &found->second;
}

std::string ActorDirectory::display_login(std::string_view id) const {
    if (id.empty()) return "unknown";
    if (const ActorRecord* actor = find(id); actor && !actor->login.empty()) return actor->login;
    return std::string(id);
}

}  // namespace quorvane::domain
