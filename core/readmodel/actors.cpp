/*
 * Collects the people who appear in a set of pull request records and joins them with the names
 * and avatars in the accounts table. The logins are gathered first, in order of appearance, and
 * each then becomes one actor, whether or not the store knows it.
 */
#include "core/readmodel/actors.hpp"

#include <unordered_map>
#include <unordered_set>

namespace quorvane::readmodel {

// The set decides whether a login is new and the vector keeps the order of first sight. Viewer
// "ana" and a record by "bo" assigned to "ana" give "ana", "bo". The viewer is added
// unconditionally, so the result is never empty, and read_actors relies on that.
std::vector<std::string> actor_logins(const std::vector<domain::PullRequestRecord>& records,
                                      const std::string& viewer_login) {
    std::vector<std::string> logins;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& login) {
        if (seen.insert(login).second) logins.push_back(login);
    };
    add(viewer_login);
    for (const auto& record : records) {
        add(record.author_id);
        for (const auto& login : record.assignee_ids) add(login);
        for (const auto& login : record.requested_reviewer_ids) add(login);
        for (const auto& review : record.reviews) add(review.reviewer_id);
        for (const auto& thread : record.threads)
            for (const auto& login : thread.participant_ids) add(login);
        for (const auto& event : record.activity) add(event.actor_id);
    }
    return logins;
}

Actors read_actors(store::StatementRunner& runner, const std::vector<domain::PullRequestRecord>& records,
                   const std::string& viewer_login) {
    struct Known {
        std::optional<std::string> name;
        std::optional<std::string> avatar_url;
    };
    std::unordered_map<std::string, Known> known;
    // Accounts with neither value are left out, as they would add nothing to the defaults used
    // below.
    for (const store::Row& row : runner.select("select login, name, avatar_url from github_accounts "
                                               "where avatar_url is not null or name is not null")) {
        Known entry;
        if (row["name"].is_string()) entry.name = row["name"].get<std::string>();
        if (row["avatar_url"].is_string()) entry.avatar_url = row["avatar_url"].get<std::string>();
        // Keeps the first row should a login occur twice.
        known.emplace(row["login"].get<std::string>(), std::move(entry));
    }

    Actors result;
    for (const std::string& login : actor_logins(records, viewer_login)) {
        // A login without a stored account keeps these values: the login itself in the first two
        // fields, no name and no avatar.
        domain::ActorRecord actor{login, login, std::nullopt, std::nullopt};
        if (auto found = known.find(login); found != known.end()) {
            actor.name = found->second.name;
            actor.avatar_url = found->second.avatar_url;
        }
        result.actors.push_back(std::move(actor));
    }
    // The list always starts with the viewer.
    result.viewer = result.actors.front();
    return result;
}

}  // namespace quorvane::readmodel
