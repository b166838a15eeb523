#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace quorvane::domain {

// A person as the board shows them. `id` equals `login`.
struct ActorRecord {
    std::string id;
    std::string login;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
};

void to_json(Json& json, const ActorRecord& actor);
void from_json(const Json& json, ActorRecord& actor);

// GitHub logins are case-insensitive, so every comparison with the viewer and
// every membership test of a login in a list ignores ASCII letter case.
bool same_login(std::string_view left, std::string_view right);
bool contains_login(const std::vector<std::string>& logins, std::string_view login);

// Looks actors up by id (exact text, as the actor list was built).
class ActorDirectory {
public:
    explicit ActorDirectory(const std::vector<ActorRecord>& actors);

    const ActorRecord* find(std::string_view id) const;
    // The actor's login, the id itself when the actor is unknown, or "unknown"
    // for an empty id.
    std::string display_login(std::string_view id) const;

private:
    std::map<std::string, ActorRecord, std::less<>> actors_;
};

}  // namespace quorvane::domain
