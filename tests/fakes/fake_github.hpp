#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/json.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvane::testing {

// One request as the fake saw it.
struct FakeGithubRequest {
    std::string method;
    std::string path;
    std::string query;                          // raw query text
    std::map<std::string, std::string> params;  // decoded query parameters
    std::string operation;                      // GraphQL operation name, else empty
    std::string authorization;
    std::string accept;
    std::string user_agent;
    std::string if_none_match;
    long status = 0;  // what the fake answered
};

// A scripted answer that replaces the next `times` answers to matching
// requests (path prefix, and GraphQL operation name when set).
struct FakeGithubFault {
    FakeGithubFault(std::string path_prefix, std::string operation, int status,
                    std::map<std::string, std::string> headers, std::string body, int times = 1,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0), std::string query_contains = "")
        : path_prefix(std::move(path_prefix)),
          operation(std::move(operation)),
          status(status),
          headers(std::move(headers)),
          body(std::move(body)),
          times(times),
          delay(delay),
          query_contains(std::move(query_contains)) {}

    std::string path_prefix;
    std::string operation;
    int status = 500;
    std::map<std::string, std::string> headers;
    std::string body;
    int times = 1;  // negative: every time
    std::chrono::milliseconds delay{0};
    std::string query_contains;  // when set, the raw query must contain it
};

// Templates shaped like GitHub's real answers (tests/fixtures/github), from
// which pull requests of any number and time are made.
struct GithubFixtures {
    Json pull_item;
    Json pull_node;
    Json user;
    Json search_item;
    static GithubFixtures load(const std::filesystem::path& directory);
};

// A pull request as the fake keeps it: the REST list item and the full
// GraphQL node (all reviews, comments and threads; the fake pages them like
// GitHub does).
struct FakePullRequest {
    Json item;
    Json node;
    Json files = Json::array();
};

// Makes a pull request of `repository` from the templates. `state` is
// "open", "closed" or "merged"; times are ISO-8601 texts.
FakePullRequest make_fake_pull_request(const GithubFixtures& fixtures, const std::string& repository, int number,
                                       const std::string& state, const std::string& created_at,
                                       const std::string& updated_at);
// A search result item pointing at `repository` (spelled as given) #number.
Json make_fake_search_item(const GithubFixtures& fixtures, const std::string& api_base, const std::string& repository,
                           int number, const std::string& updated_at, bool is_pull_request = true);

// GitHub's REST and GraphQL APIs on 127.0.0.1 (a port the system picks),
// answering from in-memory data: paged REST lists with Link headers and
// ETags (a matching If-None-Match gets 304), /search/issues, /user, and
// /graphql for the ReviewThreads and BatchedFacts operations. The log is
// also served as JSON at GET /_fake/requests. Thread safe.
class FakeGithub {
public:
    FakeGithub();
    ~FakeGithub();
    FakeGithub(const FakeGithub&) = delete;
    FakeGithub& operator=(const FakeGithub&) = delete;

    int port() const { return port_; }
    std::string base_url() const;

    // Data.
    void set_user(Json user);
    void put_pull_request(const std::string& repository, FakePullRequest pull);
    // Mutates a stored pull request (e.g. to change updated_at in both shapes).
    void update_pull_request(const std::string& repository, int number,
                             const std::function<void(FakePullRequest&)>& change);
    void set_search_items(Json items);
    // The pull request answers GraphQL as not found (an alias error in
    // BatchedFacts, a null repository in ReviewThreads).
    void hide_from_graphql(const std::string& repository, int number);
    // The pull request answers GraphQL with a null node and an error of this
    // type (FORBIDDEN, as for a token without access).
    void refuse_in_graphql(const std::string& repository, int number, const std::string& type,
                           const std::string& message);
    // Loads {"user", "pull_requests": [{"repository", "item", "node", "files"}], "search_items",
    // "faults": [{"path_prefix", "operation", "status", "headers", "body", "times"}],
    // "refused": [{"repository", "number", "type", "message"}]}.
    void load_scenario(const Json& scenario);

    // Switches.
    void add_fault(FakeGithubFault fault);
    void set_delay(std::chrono::milliseconds delay);
    void set_etags_enabled(bool enabled);
    // While held, every request waits in the fake (counted by `held()`) until
    // released; a destructor releases them too.
    void hold_requests();
    void release_requests();
    std::size_t held() const;
    // Blocks until at least `count` requests are being held.
    void wait_until_held(std::size_t count) const;

    // The request log.
    std::vector<FakeGithubRequest> requests() const;
    std::size_t count(const std::function<bool(const FakeGithubRequest&)>& predicate) const;
    void clear_requests();

private:
    struct State;
    void handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<State> state_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace quorvane::testing
