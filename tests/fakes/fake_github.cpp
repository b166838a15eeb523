/*
 * Runs an HTTP server on a local port that answers a small part of GitHub's REST and GraphQL
 * interfaces from data held in memory. A test fills the state through the setters or a JSON
 * scenario, points its client at base_url, and later inspects the logged requests. Each request
 * passes through handle, which applies faults, delays and holds before choosing a route. Handler
 * threads and the test's thread share one State guarded by a single mutex that isn't recursive, so
 * code holding it must not call a member or helper that locks it again. Both interfaces draw on
 * the same stored pull requests.
 */
#include "tests/fakes/fake_github.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

namespace {

// The parameter is an unsigned char because tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Throws on a missing file, naming the path, and also on text that isn't JSON, so a broken fixture
// stops the test at once.
Json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing fixture " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// Derives an id from the repository and number, ignoring the case of the name. If the hash leaves
// the remainder 42, pull request 7 gets 4200007. Numbers below 100000 thus give distinct ids
// within a repository. Results can reach ten digits, hence the long long.
long long fake_id(const std::string& repository, int number) {
    return static_cast<long long>(std::hash<std::string>{}(lower(repository)) % 100000) * 100000 + number;
}

// GitHub's ids of reviews, threads and comments are unique across pull
// requests; the template's are not until each copy gets its own.
void make_ids_unique(Json& value, long long owner_id) {
    // Walks the whole tree. With owner 4200007, the string id "R1" becomes "R1_4200007" and
    // databaseId 5 becomes 4200007005. Other values are searched further, and plain ones end the
    // recursion because they are neither object nor array.
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "id" && it->is_string()) {
                *it = it->get<std::string>() + "_" + std::to_string(owner_id);
            } else if (it.key() == "databaseId" && it->is_number_integer()) {
                *it = owner_id * 1000 + it->get<long long>();
            } else {
                make_ids_unique(*it, owner_id);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) make_ids_unique(element, owner_id);
    }
}

// The one form of key used for stored, hidden and refused pull requests: "Org/Repo" and 12 give
// "org/repo#12". GitHub ignores case in repository names, so lookups here do too.
std::string key_of(const std::string& repository, int number) {
    return lower(repository) + "#" + std::to_string(number);
}

// A missing, non-numeric or overflowing value gives the fallback. Leading digits are enough for
// std::stoi, so "12x" reads as 12.
int int_param(const httplib::Request& request, const std::string& name, int fallback) {
    if (!request.has_param(name.c_str())) return fallback;
    try {
        return std::stoi(request.get_param_value(name.c_str()));
    } catch (const std::exception&) {
        return fallback;
    }
}

// Percent-encodes bytes outside the unreserved URL characters, so "a b" becomes "a%20b". UTF-8
// text is encoded byte by byte.
std::string encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            char buffer[4];
            // Writes a percent sign, two hex digits and the terminator, which fills the 4 bytes
            // exactly.
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

}  // namespace

// Reads the four templates from which the make_fake functions build their objects. The load fails
// as a whole if one is missing.
GithubFixtures GithubFixtures::load(const std::filesystem::path& directory) {
    GithubFixtures fixtures;
    fixtures.pull_item = read_json(directory / "pull_item.json");
    fixtures.pull_node = read_json(directory / "pull_node.json");
    fixtures.user = read_json(directory / "user.json");
    fixtures.search_item = read_json(directory / "search_item.json");
    return fixtures;
}

// Builds the REST item and the GraphQL node of one pull request from the same arguments, so the
// two interfaces agree on it. The state is "open", "closed" or "merged"; another text counts as
// closed.
FakePullRequest make_fake_pull_request(const GithubFixtures& fixtures, const std::string& repository, int number,
                                       const std::string& state, const std::string& created_at,
                                       const std::string& updated_at) {
    FakePullRequest pull;
    long long id = fake_id(repository, number);
    std::string html_url = "https://github.com/" + repository + "/pull/" + std::to_string(number);
    // A merged pull request is also closed. REST shows that as state "closed" with a merged_at
    // time, while GraphQL has a state "MERGED" of its own.
    bool closed = state != "open";
    bool merged = state == "merged";

    pull.item = fixtures.pull_item;
    pull.item["url"] = "https://api.github.com/repos/" + repository + "/pulls/" + std::to_string(number);
    pull.item["id"] = id;
    pull.item["node_id"] = "PR_" + std::to_string(id);
    pull.item["html_url"] = html_url;
    pull.item["number"] = number;
    pull.item["state"] = closed ? "closed" : "open";
    pull.item["title"] = "Change " + std::to_string(number);
    pull.item["created_at"] = created_at;
    pull.item["updated_at"] = updated_at;
    // A default Json is null, which is how an open pull request reports its missing times.
    pull.item["closed_at"] = closed ? Json(updated_at) : Json();
    pull.item["merged_at"] = merged ? Json(updated_at) : Json();

    pull.node = fixtures.pull_node;
    pull.node["databaseId"] = id;
    pull.node["id"] = "PR_" + std::to_string(id);
    pull.node["number"] = number;
    pull.node["title"] = "Change " + std::to_string(number);
    pull.node["url"] = html_url;
    pull.node["state"] = merged ? "MERGED" : closed ? "CLOSED" : "OPEN";
    pull.node["createdAt"] = created_at;
    pull.node["updatedAt"] = updated_at;
    pull.node["closedAt"] = closed ? Json(updated_at) : Json();
    pull.node["mergedAt"] = merged ? Json(updated_at) : Json();
    // Limited to the child lists, because a walk over the whole node would also append the suffix
    // to the pull request's own id set above.
    for (const char* children : {"reviews", "comments", "reviewThreads"}) make_ids_unique(pull.node[children], id);
    return pull;
}

// Builds one hit of the issue search. The API url uses /issues/ for pull requests too, as GitHub's
// search does; the html_url tells the two kinds apart.
Json make_fake_search_item(const GithubFixtures& fixtures, const std::string& api_base, const std::string& repository,
                           int number, const std::string& updated_at, bool is_pull_request) {
    Json item = fixtures.search_item;
    std::string n = std::to_string(number);
    item["url"] = api_base + "/repos/" + repository + "/issues/" + n;
    item["repository_url"] = api_base + "/repos/" + repository;
    item["html_url"] = "https://github.com/" + repository + (is_pull_request ? "/pull/" : "/issues/") + n;
    item["id"] = fake_id(repository, number);
    item["number"] = number;
    item["updated_at"] = updated_at;
    // The presence of the pull_request key marks a hit as a pull request, so it is removed for a
    // plain issue in case the template has one.
    if (is_pull_request)
        item["pull_request"] = {{"url", api_base + "/repos/" + repository + "/pulls/" + n},
                                {"html_url", "https://github.com/" + repository + "/pull/" + n}};
    else
        item.erase("pull_request");
    return item;
}

// Everything that requests and tests share. The members are read and written under the mutex,
// because the server's handler threads run alongside the test.
struct FakeGithub::State {
    mutable std::mutex mutex;
    Json user;
    std::map<std::string, FakePullRequest> pulls;     // key: lower-case repository + "#" + number
    std::map<std::string, std::vector<int>> numbers;  // lower-case repository -> numbers in insertion order
    // Keys that GraphQL treats as not found although REST still serves them.
    std::set<std::string> hidden;
    std::map<std::string, std::pair<std::string, std::string>> refused;  // key -> type, message
    Json search_items = Json::array();
    // Searched from the front, so the order in which faults were added decides which one applies.
    std::vector<FakeGithubFault> faults;
    std::chrono::milliseconds delay{0};
    bool etags = true;
    std::vector<FakeGithubRequest> log;
    // While true, requests stop in handle before they are answered.
    bool holding = false;
    // How many handler threads are waiting at that point now, not how many ever did.
    std::size_t held = 0;
    // Signals two things: another request has begun to wait, or the hold has ended. Waiters check
    // their own condition again after each wake-up.
    mutable std::condition_variable hold_changed;
};

// Sets up the routes, binds a port and starts listening, in that order. The port is known before
// the thread starts, so base_url is valid once construction ends.
FakeGithub::FakeGithub() : server_(std::make_unique<httplib::Server>()), state_(std::make_unique<State>()) {
    // Enough handler threads for the client's ten requests in flight plus
    // the nested workers of a listing.
    server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
    // No keep-alive: a kept-alive connection would hold a handler thread, and
    // with it the fake's shutdown, for the keep-alive time-out.
    server_->set_keep_alive_max_count(1);
    // One handler serves both methods and all paths, since faults, holds and logging have to
    // happen before a route is chosen.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake GitHub could not bind a port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already listening; wait for it
    // so a fake that is never used still shuts down.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The hold is lifted first, because a handler still waiting in it would keep the server from
// finishing and the join below would never return.
FakeGithub::~FakeGithub() {
    release_requests();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeGithub::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeGithub::set_user(Json user) {
    std::lock_guard lock(state_->mutex);
    state_->user = std::move(user);
}

// Stores a pull request or replaces the one with the same number, which is taken from the item and
// must be present there.
void FakeGithub::put_pull_request(const std::string& repository, FakePullRequest pull) {
    std::lock_guard lock(state_->mutex);
    int number = pull.item.at("number").get<int>();
    std::string key = key_of(repository, number);
    // Has to run before the assignment below, which creates the key. It keeps a replaced pull
    // request from appearing twice in the listing.
    if (!state_->pulls.count(key)) state_->numbers[lower(repository)].push_back(number);
    state_->pulls[key] = std::move(pull);
}

// Runs the change on the stored object with the mutex held, so no request sees it half done. The
// callback must not call this fake's locking members, or it would deadlock. An unknown pull
// request makes at() throw.
void FakeGithub::update_pull_request(const std::string& repository, int number,
                                     const std::function<void(FakePullRequest&)>& change) {
    std::lock_guard lock(state_->mutex);
    change(state_->pulls.at(key_of(repository, number)));
}

// Replaces the whole list of hits. The search route serves it without looking at the query text,
// so a test has to supply the hits it wants found.
void FakeGithub::set_search_items(Json items) {
    std::lock_guard lock(state_->mutex);
    state_->search_items = std::move(items);
}

// GraphQL answers NOT_FOUND for this pull request from now on, even if it is stored, while the
// REST routes go on serving it.
void FakeGithub::hide_from_graphql(const std::string& repository, int number) {
    std::lock_guard lock(state_->mutex);
    state_->hidden.insert(key_of(repository, number));
}

namespace {

// {"path_prefix", "operation"?, "status", "headers"?, "body" (text or JSON), "times"?}
FakeGithubFault fault_from_json(const Json& fields) {
    // Missing fields have defaults, so an empty object means one answer of status 500 with an
    // empty body for the next request on whatever path.
    std::map<std::string, std::string> headers;
    // Kept in a variable: items() refers into the object it is called on.
    const Json header_fields = fields.value("headers", Json::object());
    for (const auto& [name, value] : header_fields.items()) headers[name] = value.get<std::string>();
    // A text body is sent as it stands, which lets a scenario send malformed JSON; another value
    // is serialised below. The conditional yields a temporary, and the reference keeps it alive to
    // the end of the function.
    const Json& body = fields.contains("body") ? fields.at("body") : Json("");
    return FakeGithubFault(fields.value("path_prefix", "/"), fields.value("operation", ""), fields.value("status", 500),
                           std::move(headers), body.is_string() ? body.get<std::string>() : body.dump(),
                           fields.value("times", 1));
}

}  // namespace

// Makes GraphQL answer with an error of the given type and a null pull request. A refusal takes
// precedence over a stored or hidden pull request, and a second call for the same one replaces the
// first.
void FakeGithub::refuse_in_graphql(const std::string& repository, int number, const std::string& type,
                                   const std::string& message) {
    std::lock_guard lock(state_->mutex);
    state_->refused[key_of(repository, number)] = {type, message};
}

// Applies the parts that are present through the ordinary setters. Each of them takes the mutex
// for itself, so this function must not hold it.
void FakeGithub::load_scenario(const Json& scenario) {
    if (scenario.contains("user")) set_user(scenario["user"]);
    if (scenario.contains("faults"))
        for (const Json& fields : scenario["faults"]) add_fault(fault_from_json(fields));
    if (scenario.contains("refused"))
        for (const Json& fields : scenario["refused"])
            refuse_in_graphql(fields.at("repository").get<std::string>(), fields.at("number").get<int>(),
                              fields.value("type", "FORBIDDEN"), fields.value("message", "Resource not accessible"));
    if (scenario.contains("pull_requests"))
        for (const Json& entry : scenario["pull_requests"]) {
            // The item is required and at() throws without it. A missing node or file list becomes
            // empty.
            FakePullRequest pull;
            pull.item = entry.at("item");
            pull.node = entry.value("node", Json::object());
            pull.files = entry.value("files", Json::array());
            put_pull_request(entry.at("repository").get<std::string>(), std::move(pull));
        }
    if (scenario.contains("search_items")) set_search_items(scenario["search_items"]);
}

void FakeGithub::add_fault(FakeGithubFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back(std::move(fault));
}

// Affects requests that reach the hold point from now on; those already past it are answered as
// usual.
void FakeGithub::hold_requests() {
    std::lock_guard lock(state_->mutex);
    state_->holding = true;
}

// The flag changes under the mutex, so a handler can't miss it between testing the flag and going
// to sleep. The mutex is given up before the notification, so woken handlers don't run straight
// into it.
void FakeGithub::release_requests() {
    {
        std::lock_guard lock(state_->mutex);
        state_->holding = false;
    }
    state_->hold_changed.notify_all();
}

std::size_t FakeGithub::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

// Blocks without a time limit until enough requests are waiting at once. With this a test can act
// while requests are known to be in flight, instead of sleeping for a guessed time.
void FakeGithub::wait_until_held(std::size_t count) const {
    std::unique_lock lock(state_->mutex);
    state_->hold_changed.wait(lock, [&] { return state_->held >= count; });
}

// Applies to each request outside /_fake/, and comes on top of a delay that a fault brings.
void FakeGithub::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->delay = delay;
}

void FakeGithub::set_etags_enabled(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->etags = enabled;
}

// Returns a copy, so the caller can walk through it while further requests are being logged.
std::vector<FakeGithubRequest> FakeGithub::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

// The predicate runs with the mutex held, so it must judge the entry alone and not call back into
// the fake.
std::size_t FakeGithub::count(const std::function<bool(const FakeGithubRequest&)>& predicate) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(), predicate));
}

void FakeGithub::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

namespace {

// The GraphQL node as GitHub would page it: the first 100 reviews and
// comments, and 50 review threads after the cursor.
Json node_view(const Json& node, const Json& cursor) {
    // Works on a copy, so paging never shortens the stored lists.
    Json view = node;
    for (const char* list : {"reviews", "comments"}) {
        if (!view.contains(list) || !view[list].is_object()) continue;
        Json all = view[list].value("nodes", Json::array());
        Json first = Json::array();
        for (size_t i = 0; i < all.size() && i < 100; ++i) first.push_back(all[i]);
        // Counts the full list, not the part sent. With 130 reviews the answer holds 100 nodes, a
        // totalCount of 130 and hasNextPage true.
        view[list]["totalCount"] = all.size();
        view[list]["pageInfo"] = {{"hasNextPage", all.size() > 100}};
        view[list]["nodes"] = first;
    }
    if (view.contains("reviewThreads") && view["reviewThreads"].is_object()) {
        Json all = view["reviewThreads"].value("nodes", Json::array());
        size_t offset = 0;
        // The cursor is the text "cursor:" followed by the index of the next thread, so
        // "cursor:50" starts at index 50. A null cursor starts at the beginning.
        if (cursor.is_string()) offset = std::stoul(cursor.get<std::string>().substr(std::string("cursor:").size()));
        Json page = Json::array();
        for (size_t i = offset; i < all.size() && i < offset + 50; ++i) page.push_back(all[i]);
        // Counted from the threads really taken, so a short last page is right too. 120 threads
        // give the end cursors 50, 100 and 120, and the last page has no next one.
        size_t end = offset + page.size();
        view["reviewThreads"]["nodes"] = page;
        // A page without threads has a null endCursor, as there is no position to continue from.
        view["reviewThreads"]["pageInfo"] = {
            {"hasNextPage", end < all.size()},
            {"endCursor", page.empty() ? Json() : Json("cursor:" + std::to_string(end))}};
    }
    return view;
}

// Translates the node's GraphQL reviews into the REST shape, so a test describes its reviews once.
// The full stored list is used, since paged does the slicing. A generated body stands in for the
// node's own.
Json rest_reviews_of(const Json& node) {
    Json reviews = Json::array();
    if (!node.contains("reviews")) return reviews;
    for (const Json& review : node["reviews"].value("nodes", Json::array())) {
        Json rest;
        rest["id"] = review.value("databaseId", 0);
        rest["node_id"] = review.value("id", "");
        rest["user"] = {{"login", review.contains("author") ? review["author"].value("login", "") : ""}};
        rest["body"] = "Review " + std::to_string(review.value("databaseId", 0)) + " body";
        rest["state"] = review.value("state", "COMMENTED");
        rest["html_url"] = "https://github.com/review/" + std::to_string(review.value("databaseId", 0));
        rest["submitted_at"] = review.value("submittedAt", "");
        rest["commit_id"] = review.contains("commit") ? review["commit"].value("oid", "") : "";
        reviews.push_back(rest);
    }
    return reviews;
}

// The same translation for issue comments, except that the body comes from the node.
Json rest_comments_of(const Json& node) {
    Json comments = Json::array();
    if (!node.contains("comments")) return comments;
    for (const Json& comment : node["comments"].value("nodes", Json::array())) {
        Json rest;
        rest["id"] = comment.value("databaseId", 0);
        rest["node_id"] = comment.value("id", "");
        rest["user"] = {{"login", comment.contains("author") ? comment["author"].value("login", "") : ""}};
        rest["body"] = comment.value("body", "");
        rest["created_at"] = comment.value("createdAt", "");
        rest["updated_at"] = comment.value("updatedAt", "");
        rest["html_url"] = comment.value("url", "");
        comments.push_back(rest);
    }
    return comments;
}

}  // namespace

// Answers one request, on one of several handler threads. After the control paths come the log
// entry, the choice of a fault, the delay, the hold, the fault's answer and at last the routes.
// Answers after the control paths are written through finish, paged or the fault branch, which
// also log the request with its final status.
void FakeGithub::handle(const httplib::Request& request, httplib::Response& response) {
    // The request log for tests in another process (the fake as a program);
    // reading it is not itself logged.
    if (request.method == "GET" && request.path == "/_fake/requests") {
        // requests() returns a copy made under the mutex, so building the answer doesn't block
        // other handlers.
        Json log = Json::array();
        for (const auto& entry : requests())
            log.push_back({{"method", entry.method},
                           {"path", entry.path},
                           {"query", entry.query},
                           {"operation", entry.operation},
                           {"if_none_match", entry.if_none_match},
                           {"status", entry.status}});
        response.set_content(log.dump(), "application/json");
        return;
    }
    // Switches for tests in another process; not logged either.
    if (request.path.rfind("/_fake/", 0) == 0) {
        // These paths return before the hold point further down. Otherwise a release sent from
        // another process would itself be held and could never arrive.
        if (request.method == "POST" && request.path == "/_fake/hold") {
            hold_requests();
        } else if (request.method == "POST" && request.path == "/_fake/release") {
            release_requests();
        } else if (request.method == "POST" && request.path == "/_fake/fault") {
            add_fault(fault_from_json(Json::parse(request.body)));
        } else if (request.method == "POST" && request.path == "/_fake/update") {
            // { "pull_requests": [{ "repository", "number", "item"?, "node"? }], "search_items"? }:
            // each given shape is merged into the stored one (JSON merge patch),
            // so a test can push a commit or close a pull request mid-run.
            const Json change = Json::parse(request.body);
            // Each entry locks on its own, so a request running at the same moment may see one
            // pull request changed and the next one not yet.
            for (const Json& entry : change.value("pull_requests", Json::array()))
                update_pull_request(entry.at("repository").get<std::string>(), entry.at("number").get<int>(),
                                    [&entry](FakePullRequest& pull) {
                                        if (entry.contains("item")) pull.item.merge_patch(entry["item"]);
                                        if (entry.contains("node")) pull.node.merge_patch(entry["node"]);
                                    });
            if (change.contains("search_items")) set_search_items(change["search_items"]);
        } else if (!(request.method == "GET" && request.path == "/_fake/held")) {
            response.status = 404;
            return;
        }
        // A switch answers with the number of held requests as it stands after the switch. The
        // plain query for that number takes the same way out.
        response.set_content(Json{{"held", held()}}.dump(), "application/json");
        return;
    }
    FakeGithubRequest entry;
    entry.method = request.method;
    entry.path = request.path;
    for (const auto& [name, value] : request.params) entry.params[name] = value;
    // Keeps the query exactly as sent, still percent-encoded. A fault's query_contains is compared
    // with this text, not with the decoded parameters.
    auto target_query = request.target.find('?');
    if (target_query != std::string::npos) entry.query = request.target.substr(target_query + 1);
    entry.authorization = request.get_header_value("Authorization");
    entry.accept = request.get_header_value("Accept");
    entry.user_agent = request.get_header_value("User-Agent");
    entry.if_none_match = request.get_header_value("If-None-Match");

    Json graphql_body;
    if (request.method == "POST") {
        try {
            graphql_body = Json::parse(request.body);
            // Takes the word after "query" as the operation, so "query ReviewThreads($owner: ...)"
            // gives "ReviewThreads". A body that can't be parsed leaves the operation empty.
            std::smatch match;
            std::string document = graphql_body.value("query", "");
            if (std::regex_search(document, match, std::regex(R"(query\s+(\w+))"))) entry.operation = match[1];
        } catch (const std::exception&) {
        }
    }

    // Enterprise addresses put the REST API under /api/v3 and GraphQL at
    // /api/graphql; the fake answers both layouts.
    std::string prefix;
    std::string path = request.path;
    // "/api/v3/user" becomes "/user", so faults and routes need one spelling for both layouts. The
    // log keeps the path as it was sent.
    if (path.rfind("/api/v3/", 0) == 0) {
        prefix = "/api/v3";
        path = path.substr(prefix.size());
    }

    std::optional<FakeGithubFault> fault;
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(state_->mutex);
        delay = state_->delay;
        for (auto it = state_->faults.begin(); it != state_->faults.end(); ++it) {
            // The conditions must hold together, and an empty operation or query text matches
            // everything.
            bool matches = path.rfind(it->path_prefix, 0) == 0 &&
                           (it->operation.empty() || it->operation == entry.operation) &&
                           (it->query_contains.empty() || entry.query.find(it->query_contains) != std::string::npos);
            if (!matches) continue;
            fault = *it;
            // Uses the fault up: with times 2 it serves two requests and is then erased. A count
            // of zero or below is never lowered, so such a fault stays. The copy above is made
            // first, and the break matters because the erased iterator may not be advanced.
            if (it->times > 0 && --it->times == 0) state_->faults.erase(it);
            break;
        }
    }
    if (fault) delay += fault->delay;
    // Sleeps without the mutex, so delayed requests overlap instead of queueing behind each other.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    {
        // The fault was chosen earlier, so a held request has already used it up. Waiting gives up
        // the mutex, which lets further requests arrive and be counted.
        std::unique_lock lock(state_->mutex);
        if (state_->holding) {
            ++state_->held;
            // Wakes wait_until_held, which waits for the count just raised.
            state_->hold_changed.notify_all();
            state_->hold_changed.wait(lock, [&] { return !state_->holding; });
            --state_->held;
        }
    }

    // Writes the answer and logs the request. It takes the mutex itself, so a route has to unlock
    // before calling it or the thread would block on its own lock.
    auto finish = [&](int status, const Json& body, const std::string& link = "") {
        response.status = status;
        std::string text = body.dump();
        if (!link.empty()) response.set_header("Link", link);
        bool etags;
        {
            std::lock_guard lock(state_->mutex);
            etags = state_->etags;
        }
        if (request.method == "GET" && status == 200 && etags) {
            // The tag is a hash of the body and the Link header together. A page whose items stay
            // the same but which gains a next page therefore gets a new tag, and the client learns
            // of that page.
            std::ostringstream etag;
            etag << "\"" << std::hex << std::hash<std::string>{}(text + link) << "\"";
            response.set_header("ETag", etag.str());
            // A matching tag gives 304 without a body and is logged as 304, so a test can count
            // the answers its client took from its cache.
            if (entry.if_none_match == etag.str()) {
                response.status = 304;
                response.body.clear();
                entry.status = 304;
                std::lock_guard lock(state_->mutex);
                state_->log.push_back(entry);
                return;
            }
        }
        response.set_header("X-RateLimit-Limit", "5000");
        response.set_header("X-RateLimit-Remaining", "4999");
        response.set_content(text, "application/json; charset=utf-8");
        entry.status = status;
        std::lock_guard lock(state_->mutex);
        state_->log.push_back(entry);
    };

    // Comes before the routes, so a fault can stand in for a path the fake doesn't know. The
    // answer carries the fault's own headers and no ETag or rate limit values of the fake's.
    if (fault) {
        for (const auto& [name, value] : fault->headers) response.set_header(name, value);
        response.status = fault->status;
        response.set_content(fault->body, "application/json; charset=utf-8");
        entry.status = fault->status;
        std::lock_guard lock(state_->mutex);
        state_->log.push_back(entry);
        return;
    }

    const Json not_found = {{"message", "Not Found"}, {"documentation_url", "https://docs.github.com/rest"}};
    // A paged answer: the slice for ?page and ?per_page, and a Link to the
    // next page with the same parameters.
    auto paged = [&](const Json& all, int default_size, bool wrap_search) {
        // Keeps the page size between 1 and 100, GitHub's own limit, so per_page=500 gives 100.
        int per_page = std::clamp(int_param(request, "per_page", default_size), 1, 100);
        int page = std::max(1, int_param(request, "page", 1));
        Json slice = Json::array();
        // Page 3 at 30 per page starts at index 60. Of 65 items it holds the last 5, and since 60
        // + 30 isn't below 65 no Link is sent. A page past the end is an empty list.
        size_t begin = static_cast<size_t>(page - 1) * per_page;
        for (size_t i = begin; i < all.size() && i < begin + per_page; ++i) slice.push_back(all[i]);
        std::string link;
        if (begin + per_page < all.size()) {
            // Uses the path as requested, so a client on the /api/v3 layout is led on within it.
            std::string next = base_url() + request.path + "?";
            bool first = true;
            for (const auto& [name, value] : request.params) {
                // The old page number is dropped and the next one added at the end. The other
                // values were decoded on arrival and are encoded again.
                if (name == "page") continue;
                next += (first ? "" : "&") + encode(name) + "=" + encode(value);
                first = false;
            }
            next += std::string(first ? "" : "&") + "page=" + std::to_string(page + 1);
            link = "<" + next + ">; rel=\"next\"";
        }
        // The search wraps its slice in an object whose total_count covers all hits; the other
        // listings are plain arrays.
        if (wrap_search)
            finish(200, Json{{"total_count", all.size()}, {"incomplete_results", false}, {"items", slice}}, link);
        else
            finish(200, slice, link);
    };

    std::smatch match;

    if (request.method == "POST" && (path == "/graphql" || (prefix.empty() && request.path == "/api/graphql"))) {
        Json data = Json::object();
        Json errors = Json::array();
        std::string document = graphql_body.value("query", "");
        Json variables = graphql_body.value("variables", Json::object());
        // Held while the answer is built, because lookup returns pointers into the stored map.
        // Each branch unlocks before it calls finish.
        std::unique_lock lock(state_->mutex);
        // Gives null for a hidden as well as for an unknown pull request, so the client can't tell
        // them apart.
        auto lookup = [&](const std::string& repository, int number) -> const FakePullRequest* {
            std::string key = key_of(repository, number);
            if (state_->hidden.count(key)) return nullptr;
            auto found = state_->pulls.find(key);
            return found == state_->pulls.end() ? nullptr : &found->second;
        };
        if (entry.operation == "ReviewThreads") {
            std::string repository = variables.value("owner", "") + "/" + variables.value("name", "");
            const FakePullRequest* pull = lookup(repository, variables.value("number", 0));
            auto refusal = state_->refused.find(key_of(repository, variables.value("number", 0)));
            // Checked before the lookup result, so a refusal also works for a pull request that
            // was never stored. GraphQL reports such errors in the body, with HTTP status 200.
            if (refusal != state_->refused.end()) {
                data["repository"] = {{"pullRequest", nullptr}};
                errors.push_back({{"type", refusal->second.first},
                                  {"path", {"repository", "pullRequest"}},
                                  {"message", refusal->second.second}});
            } else if (pull) {
                data["repository"] = {{"pullRequest", node_view(pull->node, variables.value("cursor", Json()))}};
            } else {
                data["repository"] = nullptr;
                errors.push_back(
                    {{"type", "NOT_FOUND"},
                     {"path", {"repository"}},
                     {"message", "Could not resolve to a Repository with the name '" + repository + "'."}});
            }
        } else if (entry.operation == "BatchedFacts") {
            // Finds each aliased part of a batched query. From pr0: repository(owner: "o", name:
            // "n") { pullRequest(number: 7) it takes pr0, "o", "n" and 7. White space between the
            // parts is free, but the order of the arguments is not.
            std::regex field(
                R"re((pr\d+)\s*:\s*repository\s*\(\s*owner\s*:\s*("(?:[^"\\]|\\.)*")\s*,\s*name\s*:\s*("(?:[^"\\]|\\.)*")\s*\)\s*\{\s*pullRequest\s*\(\s*number\s*:\s*(\d+)\s*\))re");
            for (auto it = std::sregex_iterator(document.begin(), document.end(), field); it != std::sregex_iterator();
                 ++it) {
                std::string alias = (*it)[1];
                // The captures include their quotes, so each is a complete JSON string and parsing
                // it also resolves escapes.
                std::string repository = Json::parse((*it)[2].str()).get<std::string>() + "/" +
                                         Json::parse((*it)[3].str()).get<std::string>();
                const FakePullRequest* pull = lookup(repository, std::stoi((*it)[4]));
                auto refusal = state_->refused.find(key_of(repository, std::stoi((*it)[4])));
                if (refusal != state_->refused.end()) {
                    // One refused alias gets a null and an error whose path names it, while the
                    // others in the batch still carry data. Clients can so be tested on partly
                    // failed answers.
                    data[alias] = {{"pullRequest", nullptr}};
                    errors.push_back({{"type", refusal->second.first},
                                      {"path", {alias, "pullRequest"}},
                                      {"message", refusal->second.second}});
                } else if (pull) {
                    data[alias] = {{"pullRequest", node_view(pull->node, Json())}};
                } else {
                    data[alias] = {{"pullRequest", nullptr}};
                    errors.push_back(
                        {{"type", "NOT_FOUND"},
                         {"path", {alias, "pullRequest"}},
                         {"message", "Could not resolve to a PullRequest with the number of " + (*it)[4].str() + "."}});
                }
            }
        } else {
            lock.unlock();
            finish(200, Json{{"errors", {{{"message", "Unknown operation"}}}}});
            return;
        }
        lock.unlock();
        Json answer = {{"data", data}};
        // Added only when there is something to report, since GraphQL doesn't allow an empty list
        // of errors.
        if (!errors.empty()) answer["errors"] = errors;
        finish(200, answer);
        return;
    }
    // GraphQL is the one POST route, so another POST that gets here is unknown.
    if (request.method != "GET") {
        finish(404, not_found);
        return;
    }
    if (path == "/user") {
        std::unique_lock lock(state_->mutex);
        // Copied so that the mutex can be released before finish takes it. Without a user set, the
        // value is null and the route answers 401.
        Json user = state_->user;
        lock.unlock();
        if (user.is_null())
            finish(401, Json{{"message", "Requires authentication"}});
        else
            finish(200, user);
        return;
    }
    if (path == "/search/issues") {
        std::unique_lock lock(state_->mutex);
        Json items = state_->search_items;
        lock.unlock();
        // Sends the hits in the order the test gave them, 30 per page unless asked otherwise.
        paged(items, 30, true);
        return;
    }
    if (std::regex_match(path, match, std::regex(R"(/repos/([^/]+)/([^/]+)/pulls)"))) {
        std::string repository = match[1].str() + "/" + match[2].str();
        // Missing parameters take GitHub's defaults: open pull requests, newest creation first.
        std::string state = request.has_param("state") ? request.get_param_value("state") : "open";
        std::string sort = request.has_param("sort") ? request.get_param_value("sort") : "created";
        std::string direction = request.has_param("direction") ? request.get_param_value("direction") : "desc";
        std::vector<Json> items;
        {
            std::lock_guard lock(state_->mutex);
            // An unknown repository gets an empty list here, so the answer is an empty page and
            // not a 404.
            for (int number : state_->numbers[lower(repository)]) {
                const Json& item = state_->pulls.at(key_of(repository, number)).item;
                if (state == "all" || item.value("state", "") == state) items.push_back(item);
            }
        }
        // Sort values other than "updated" fall back to the creation time.
        std::string field = sort == "updated" ? "updated_at" : "created_at";
        // Times are compared as text, which matches their order in time as long as they share one
        // ISO 8601 form in UTC. Equal times are ordered by rising number in both directions, so
        // pages don't shift between requests.
        std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
            std::string x = a.value(field, ""), y = b.value(field, "");
            if (x == y) return a.value("number", 0) < b.value("number", 0);
            return direction == "asc" ? x < y : x > y;
        });
        paged(Json(items), 30, false);
        return;
    }
    if (std::regex_match(path, match,
                         std::regex(R"(/repos/([^/]+)/([^/]+)/(pulls|issues)/(\d+)(/reviews|/files|/comments)?)"))) {
        std::string repository = match[1].str() + "/" + match[2].str();
        std::string kind = match[3];
        // Empty when the path ends at the number, because an unmatched group converts to an empty
        // string.
        std::string tail = match[5];
        std::unique_lock lock(state_->mutex);
        auto found = state_->pulls.find(key_of(repository, std::stoi(match[4])));
        if (found == state_->pulls.end()) {
            lock.unlock();
            finish(404, not_found);
            return;
        }
        // A copy, so the mutex can go before the lists are translated and paged, and a later
        // update doesn't reach into this answer.
        FakePullRequest pull = found->second;
        lock.unlock();
        if (kind == "pulls" && tail.empty()) {
            Json answer = pull.item;
            // Derived from merged_at, so an update that sets or clears that time changes this flag
            // with it.
            answer["merged"] = !answer.value("merged_at", Json()).is_null();
            answer["mergeable_state"] = "clean";
            // The counts are kept in the GraphQL node and copied under their REST names, which
            // differ for changed_files. A count missing from the node leaves the item's own value.
            for (const auto& [rest, graphql] :
                 {std::pair{"additions", "additions"}, std::pair{"deletions", "deletions"},
                  std::pair{"changed_files", "changedFiles"}})
                if (pull.node.contains(graphql)) answer[rest] = pull.node[graphql];
            finish(200, answer);
        } else if (kind == "pulls" && tail == "/reviews") {
            paged(rest_reviews_of(pull.node), 30, false);
        } else if (kind == "pulls" && tail == "/files") {
            paged(pull.files, 30, false);
        } else if (kind == "issues" && tail == "/comments") {
            paged(rest_comments_of(pull.node), 30, false);
        } else {
            // The pattern lets through combinations that have no answer here, such as an issue
            // without a tail or /pulls/5/comments.
            finish(404, not_found);
        }
        return;
    }
    finish(404, not_found);
}

}  // namespace quorvane::testing
