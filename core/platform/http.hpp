#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/util/clock.hpp"

namespace quorvane::platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange, connecting included, is aborted after this long.
    Milliseconds timeout{15000};
    // Connecting alone is given up after this long; zero: the whole `timeout`.
    Milliseconds connect_timeout{0};
    // A body that grows beyond this (after decompression) stops the transfer:
    // the server, not the app, would otherwise decide how much memory we use.
    std::size_t max_response_bytes = kDefaultMaxResponseBytes;

    static constexpr std::size_t kDefaultMaxResponseBytes = 64u << 20;
};

// Why no answer arrived, for callers that word the cases differently.
// `Quit`: the app is quitting and aborted the transfer.
enum class HttpFailure { None, Unreachable, TimedOut, TooLarge, Quit };

struct HttpResponse {
    // 0 when no answer arrived (unreachable, aborted, timed out); `failure`
    // then says why.
    long status = 0;
    // Header names in lower case; a header sent twice keeps the last value.
    std::map<std::string, std::string> headers;
    std::string body;
    std::string failure;
    HttpFailure failure_kind = HttpFailure::None;

    const std::string* header(const std::string& lower_case_name) const;
};

// One blocking HTTP exchange. Implementations are thread safe: several
// workers send through one client at the same time.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

// libcurl, one reused easy handle per thread (so connections are kept alive
// per worker). Redirects are never followed and only http and https are
// spoken, so a request can never carry its headers somewhere unexpected.
// Transfers in flight are aborted as soon as the app is quitting.
class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    HttpResponse send(const HttpRequest& request) override;
};

}  // namespace quorvane::platform
