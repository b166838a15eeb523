#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/json.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvane::testing {

// One request as the fake saw it. Header names are lower case.
struct FakeOpenRouterRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
};

// A scripted answer.
struct FakeOpenRouterAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Waits this long before answering (end-to-end runs; tests use `hold`).
    std::chrono::milliseconds delay{0};
    // Waits until release_holds() (or the fake's end) before answering.
    bool hold = false;

    // A 200 chat completion whose first choice's message.content is `content`.
    static FakeOpenRouterAnswer completion(const Json& content);
    // A status with { "error": { "message": message } }.
    static FakeOpenRouterAnswer error(int status, const std::string& message);
    // Reads { status, body (text, or any JSON sent as its text), contentType,
    // delayMs, hold, completion (the content) }.
    static FakeOpenRouterAnswer from_json(const Json& record);
};

// OpenRouter's chat-completions endpoint on 127.0.0.1 (a port the system
// picks): POST /api/v1/chat/completions answers with the scripted answers in
// order, then with the default answer. The log is also served as JSON at
// GET /_fake/requests. Thread safe.
class FakeOpenRouter {
public:
    FakeOpenRouter();
    ~FakeOpenRouter();
    FakeOpenRouter(const FakeOpenRouter&) = delete;
    FakeOpenRouter& operator=(const FakeOpenRouter&) = delete;

    int port() const { return port_; }
    std::string base_url() const;

    void push_answer(FakeOpenRouterAnswer answer);
    void set_default_answer(FakeOpenRouterAnswer answer);
    // Loads { "answers": [...], "default": {...} }.
    void load_scenario(const Json& scenario);
    void release_holds();
    // Requests currently inside a handler (held or delayed included), and the
    // most seen at once.
    int in_flight() const;
    int max_in_flight() const;
    // Blocks until `count` requests are being held.
    void wait_for_held(int count) const;

    std::vector<FakeOpenRouterRequest> requests() const;

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<FakeOpenRouterAnswer> answers_;
    FakeOpenRouterAnswer default_answer_;
    std::vector<FakeOpenRouterRequest> requests_;
    bool released_ = false;
    int held_ = 0;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
};

}  // namespace quorvane::testing
