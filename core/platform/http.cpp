/*
 * Performs one blocking HTTP exchange with libcurl and reports its outcome in the returned
 * response instead of throwing for a failed transfer. Each call takes its thread's easy handle,
 * resets it, sets options from the request and runs the transfer. While it runs, callbacks fill
 * the response's headers and body, bound the body's size and poll for quitting. Afterwards the
 * result code, together with the size flag and the quit state, decides between a status and a
 * failure kind.
 */
#include "core/platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/util/quit.hpp"
#include "core/util/text.hpp"

namespace quorvane::platform {

namespace {

struct BodySink {
    std::string* body;
    std::size_t limit;
    // Set because libcurl reports a refused chunk only as a general write error; send() reads this
    // to tell an oversized body from other failures.
    bool too_large = false;
};

// Called once per received chunk, after decompression. A body of exactly `limit` bytes passes:
// with a limit of 10 and 8 bytes held, a chunk of 2 is kept and a chunk of 3 stops the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<BodySink*>(target);
    std::size_t bytes = size * count;
    if (sink->body->size() + bytes > sink->limit) {
        // Returning short makes libcurl abort the transfer at once, so an
        // endless answer never grows past the bound in memory.
        sink->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    sink->body->append(data, bytes);
    return bytes;
}

// libcurl calls this regularly during a transfer, even an idle one; a non-zero return ends it with
// CURLE_ABORTED_BY_CALLBACK.
int abort_when_quitting(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return quit_requested() ? 1 : 0;
}

// libcurl passes one complete header line per call, without a terminating NUL, so the length must
// come from size * count. Returning any other number would abort the transfer.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
    auto* response = static_cast<HttpResponse*>(target);
    std::string line(data, size * count);
    // A new status line starts a new header block (e.g. after "100 Continue");
    // only the final answer's headers count.
    if (line.rfind("HTTP/", 0) == 0) {
        response->headers.clear();
        return size * count;
    }
    // Only the first colon splits, so a value holding an address keeps its own colons. The blank
    // line that ends a block has none and is skipped.
    auto colon = line.find(':');
    if (colon != std::string::npos)
        response->headers[ascii_lower(trim_ascii_space(line.substr(0, colon)))] =
            trim_ascii_space(line.substr(colon + 1));
    return size * count;
}

// Reused per thread so keep-alive connections survive between requests.
struct ThreadHandle {
    CURL* handle = nullptr;
    ThreadHandle() : handle(curl_easy_init()) {}
    ~ThreadHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};

}  // namespace

// The lookup is exact, so a name with capitals finds nothing. The pointer refers into `headers`
// and lasts only as long as that entry.
const std::string* HttpResponse::header(const std::string& lower_case_name) const {
    auto found = headers.find(lower_case_name);
    return found == headers.end() ? nullptr : &found->second;
}

CurlHttpClient::CurlHttpClient() {
    // libcurl's global set-up must run before any easy handle is made; call_once keeps clients
    // constructed on several threads from running it twice.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
    thread_local ThreadHandle thread_handle;
    HttpResponse response;
    CURL* curl = thread_handle.handle;
    if (!curl) {
        response.failure = "the HTTP library could not start";
        return response;
    }
    // Clears the options of the previous request on this thread but keeps its open connections.
    curl_easy_reset(curl);

    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers)
        header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    // libcurl would otherwise add "Expect: 100-continue" to larger POSTs.
    header_list = curl_slist_append(header_list, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for time-outs, which is unsafe with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    Milliseconds connect_timeout = request.connect_timeout.count() > 0 ? request.connect_timeout : request.timeout;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    // The progress callback is not called unless progress is switched on, so quitting would not
    // interrupt a transfer without this.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_quitting);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    BodySink sink{&response.body, request.max_response_bytes};
    // An answer that declares a larger body is refused before any of it is
    // read (the sink still bounds one that declares nothing, or lies).
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the body, so `request` must stay unchanged
        // until the transfer ends. The explicit size lets a body contain NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    CURLcode code = curl_easy_perform(curl);
    // An HTTP error such as 404 also arrives here, since it is a completed exchange; callers must
    // check the status.
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else {
        // Headers or part of a body may already have arrived; they are dropped so that a failure
        // never looks like a partial answer.
        response.status = 0;
        response.headers.clear();
        response.body.clear();
        response.failure = code == CURLE_OPERATION_TIMEDOUT ? "the request timed out" : curl_easy_strerror(code);
        curl_off_t connect_time = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_time);
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            response.failure = "the response was larger than the accepted size";
            response.failure_kind = HttpFailure::TooLarge;
        } else if (code == CURLE_ABORTED_BY_CALLBACK && quit_requested()) {
            response.failure = "the app is quitting";
            response.failure_kind = HttpFailure::Quit;
        } else if (code == CURLE_OPERATION_TIMEDOUT && connect_time > 0) {
            // Connected, then the answer did not finish in time.
            response.failure_kind = HttpFailure::TimedOut;
        } else {
            response.failure_kind = HttpFailure::Unreachable;
        }
    }
    // The handle keeps pointers to this request's header list; drop them
    // before the list goes.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(header_list);
    return response;
}

}  // namespace quorvane::platform
