#pragma once

#include <string>
#include <vector>

#include "core/domain/actor.hpp"
#include "core/domain/pull_request_record.hpp"
#include "core/store/database.hpp"

namespace quorvane::readmodel {

// The people a set of records shows, and the viewer among them.
struct Actors {
    domain::ActorRecord viewer;
    std::vector<domain::ActorRecord> actors;  // the viewer first
};

// The logins of the records without duplicates (exact text), starting with
// the viewer: per record its author, assignees, requested reviewers,
// reviewers, thread participants and activity actors. Pure.
std::vector<std::string> actor_logins(const std::vector<domain::PullRequestRecord>& records,
                                      const std::string& viewer_login);

// The actor list with the names and avatars the store knows (one read of the
// accounts per call) and the viewer taken from it.
Actors read_actors(store::StatementRunner& runner, const std::vector<domain::PullRequestRecord>& records,
                   const std::string& viewer_login);

}  // namespace quorvane::readmodel
