/*
 * Runs an HTTP server inside the test process that plays back scripted chat completions and
 * records what it was asked. Each POST runs handle() on a pool thread, which logs the request,
 * picks an answer, waits out a hold or delay, and then fills in the response. Test threads script
 * and observe it through the same mutex, and one condition variable signals both new holds and
 * their release. Construction returns with the server already listening, and destruction releases
 * holds before stopping it.
 */
#include "tests/fakes/fake_openrouter.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quorvane::testing {

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

FakeOpenRouterAnswer FakeOpenRouterAnswer::completion(const Json& content) {
    FakeOpenRouterAnswer answer;
    // The content is embedded as given, so a JSON string stays a string and an object stays an
    // object inside the message.
    Json body = {{"id", "gen-fake"},
                 {"object", "chat.completion"},
                 {"choices", Json::array({Json{{"index", 0},
                                               {"finish_reason", "stop"},
                                               {"message", Json{{"role", "assistant"}, {"content", content}}}}})}};
    answer.body = body.dump();
    return answer;
}

FakeOpenRouterAnswer FakeOpenRouterAnswer::error(int status, const std::string& message) {
    FakeOpenRouterAnswer answer;
    answer.status = status;
    answer.body = Json{{"error", Json{{"message", message}, {"code", status}}}}.dump();
    return answer;
}

FakeOpenRouterAnswer FakeOpenRouterAnswer::from_json(const Json& record) {
    FakeOpenRouterAnswer answer;
    // Goes first because it replaces the whole answer; later fields then override parts of it. A
    // record with completion "x" and status 500 sends the completion body with status 500.
    if (record.contains("completion")) answer = completion(record["completion"]);
    if (record.contains("status")) answer.status = record["status"].get<int>();
    // A text body goes out verbatim, which lets a scenario send something that is not JSON at all.
    if (record.contains("body"))
        answer.body = record["body"].is_string() ? record["body"].get<std::string>() : record["body"].dump();
    if (record.contains("contentType")) answer.content_type = record["contentType"].get<std::string>();
    if (record.contains("delayMs")) answer.delay = std::chrono::milliseconds(record["delayMs"].get<long>());
    if (record.contains("hold")) answer.hold = record["hold"].get<bool>();
    return answer;
}

FakeOpenRouter::FakeOpenRouter()
    : server_(std::make_unique<httplib::Server>()), default_answer_(FakeOpenRouterAnswer::completion("{}")) {
    // A held or delayed request occupies its pool thread, so the pool size limits how many can
    // wait together.
    server_->new_task_queue = [] { return new httplib::ThreadPool(12); };
    // One request per connection, so an idle client connection does not tie up a pool thread.
    server_->set_keep_alive_max_count(1);
    // Matches any POST path, so calls to a wrong path also reach handle() and are logged there.
    server_->Post(".*",
                  [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); });
    // Bypasses handle(), so reading the log neither adds to it nor counts as in flight.
    server_->Get("/_fake/requests", [this](const httplib::Request&, httplib::Response& response) {
        Json log = Json::array();
        for (const auto& request : requests())
            log.push_back(Json{{"method", request.method},
                               {"path", request.path},
                               {"headers", request.headers},
                               {"body", request.body}});
        response.set_content(log.dump(), "application/json");
    });
    // Binding happens before the thread starts, so the port is known when the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake OpenRouter could not bind a port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeOpenRouter::~FakeOpenRouter() {
    // Must come first: a handler still waiting on a hold would never finish, and the join below
    // would hang.
    release_holds();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeOpenRouter::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeOpenRouter::push_answer(FakeOpenRouterAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void FakeOpenRouter::set_default_answer(FakeOpenRouterAnswer answer) {
    std::lock_guard lock(mutex_);
    default_answer_ = std::move(answer);
}

void FakeOpenRouter::load_scenario(const Json& scenario) {
    if (scenario.contains("answers"))
        for (const Json& record : scenario["answers"]) push_answer(FakeOpenRouterAnswer::from_json(record));
    if (scenario.contains("default")) set_default_answer(FakeOpenRouterAnswer::from_json(scenario["default"]));
}

// The flag is never set back, so answers with hold that are served after this no longer wait.
void FakeOpenRouter::release_holds() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

int FakeOpenRouter::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

int FakeOpenRouter::max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
}

// Counts requests held right now, not ever held, so call it before release_holds(), after which
// the number falls again.
void FakeOpenRouter::wait_for_held(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ >= count; });
}

std::vector<FakeOpenRouterRequest> FakeOpenRouter::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeOpenRouter::handle(const httplib::Request& request, httplib::Response& response) {
    FakeOpenRouterRequest seen{request.method, request.path, {}, request.body};
    // Lower-casing merges spellings of a name; if a header is repeated, the last value stays.
    for (const auto& [name, value] : request.headers) seen.headers[lower(name)] = value;
    FakeOpenRouterAnswer answer;
    {
        std::unique_lock lock(mutex_);
        // Logged before any waiting, so requests() already shows a request that is still held.
        requests_.push_back(std::move(seen));
        ++in_flight_;
        max_in_flight_ = std::max(max_in_flight_, in_flight_);
        // A wrong path gets its 404 without using up a scripted answer.
        if (request.path != "/api/v1/chat/completions") {
            answer.status = 404;
            answer.body = R"({"error":{"message":"Not Found","code":404}})";
        } else if (!answers_.empty()) {
            answer = answers_.front();
            answers_.erase(answers_.begin());
        } else {
            answer = default_answer_;
        }
        if (answer.hold) {
            ++held_;
            // Wakes wait_for_held(); the wait that follows gives up the mutex, so other requests
            // can arrive meanwhile.
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            --held_;
        }
    }
    // Sleeps without the mutex, so delayed requests overlap instead of queuing.
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    response.status = answer.status;
    response.set_content(answer.body, answer.content_type);
    std::lock_guard lock(mutex_);
    --in_flight_;
    changed_.notify_all();
}

}  // namespace quorvane::testing
