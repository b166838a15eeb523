/*
 * Sends REST and GraphQL requests to GitHub and turns the answers into JSON or a GithubError. The
 * public calls get, for_each_page and graphql all go through exchange, which looks up a remembered
 * answer, waits for a pacer slot, sends, and then returns, retries or throws. GET answers with an
 * ETag are kept in ResponseCache, in memory and in an optional backing, so that a later 304 can be
 * answered from there. RequestPacer bounds the requests in flight and spaces the starts of GraphQL
 * and search requests. Cache and pacer each guard their state with their own mutexes.
 */
#include "core/github/transport.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "core/util/quit.hpp"
#include "core/util/time.hpp"

namespace quorvane::github {

namespace {

// The retry count indexes kTransientWaits, so this must not exceed the number of waits listed
// there.
constexpr int kMaxTransientRetries = 3;
constexpr int kMaxRateLimitRetries = 2;
constexpr std::array<Milliseconds, 3> kTransientWaits{Milliseconds(1000), Milliseconds(4000), Milliseconds(9000)};
// Used for either kind of rate limit when the answer has no readable header saying how long to
// wait.
constexpr Milliseconds kDefaultSecondaryWait{60000};
// The server chooses its waits; the app bounds them.
constexpr long long kLongestServerWaitMs = 60LL * 60 * 1000;
constexpr const char* kTooLargeSentence = "GitHub returned a response larger than 64 MiB.";
constexpr std::string_view kGraphqlInternalError = "Something went wrong while executing your query";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// Leaves letters, digits and "-", "_", ".", "~" as they are and writes each other byte as "%" and
// two hex digits, so "a b/c" becomes "a%20b%2Fc". Text beyond ASCII is encoded byte by byte. Dots
// pass unchanged, which repository_path has to allow for.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for "%", two hex digits and the terminating zero.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Expects a url without a query of its own, since the first pair is joined with "?" and later ones
// with "&". An empty query leaves the url unchanged.
std::string with_query(std::string url, const QueryParameters& query) {
    for (size_t i = 0; i < query.size(); ++i) {
        url += i == 0 ? '?' : '&';
        url += percent_encode(query[i].first) + "=" + percent_encode(query[i].second);
    }
    return url;
}

// A three-part dotted token is a JSON web token (an app installation
// token), which GitHub wants as a bearer credential.
std::string authorization_for(const std::string& token) {
    size_t dots = std::count(token.begin(), token.end(), '.');
    // All three parts must be non-empty: "a.b.c" is sent as bearer, "a..c" and ".b.c" as token.
    // Checking the dot count first also keeps front() and back() from being called on an empty
    // token.
    bool dotted = dots == 2 && token.front() != '.' && token.back() != '.' && token.find("..") == std::string::npos;
    return (dotted ? "bearer " : "token ") + token;
}

// Hashes the token and returns the digest in hex, so cache keys can tell tokens apart without
// containing them.
std::string token_fingerprint(const std::string& token) {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    // Two hex digits for each byte, plus the terminating zero that sodium_bin2hex writes.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// An empty body becomes JSON null and counts as parsed; only text that is not JSON gives nothing.
// exchange relies on the difference to accept a successful answer without content.
std::optional<Json> parse_body(const std::string& body) {
    if (body.empty()) return Json();
    try {
        return Json::parse(body);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Looks for a top-level message first, then for the message of the first entry in errors, the form
// GraphQL failures take. Returns an empty string when neither is there, which callers take as
// nothing to quote.
std::string message_of(const std::optional<Json>& body) {
    if (!body || !body->is_object()) return "";
    if (auto text = optional_string(*body, "message")) return *text;
    const Json* errors = find_member(*body, "errors");
    if (errors && errors->is_array() && !errors->empty() && (*errors)[0].is_object())
        if (auto text = optional_string((*errors)[0], "message")) return *text;
    return "";
}

// Strips trailing dots and whitespace before adding one dot, so "Not Found" and "Not Found. " both
// end up as "Not Found."
std::string sentence(std::string text) {
    while (!text.empty() && (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    return text + ".";
}

std::optional<long long> header_number(const platform::HttpResponse& response, const std::string& name) {
    const std::string* value = response.header(name);
    if (!value || value->empty()) return std::nullopt;
    try {
        size_t used = 0;
        long long number = std::stoll(*value, &used);
        // std::stoll stops at the first character it can't use, so "60s" would otherwise pass as
        // 60. Out-of-range values throw and end in the catch below.
        if (used != value->size()) return std::nullopt;
        return number;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A wait in milliseconds from a server's count of seconds (or until a
// moment in epoch seconds), clamped to [0, one hour] without overflowing
// whatever the header says.
Milliseconds bounded_wait_seconds(long long seconds) {
    if (seconds <= 0) return Milliseconds(0);
    // Compared in seconds before multiplying, so a huge count never reaches the multiplication:
    // 7200 gives one hour, 30 gives 30000 ms.
    if (seconds >= kLongestServerWaitMs / 1000) return Milliseconds(kLongestServerWaitMs);
    return Milliseconds(seconds * 1000);
}

Milliseconds bounded_wait_until(long long reset_epoch_seconds, long long now_ms) {
    const long long now_seconds = now_ms / 1000;
    // Far-off resets leave here, before the multiplication below could overflow on them.
    if (reset_epoch_seconds >= now_seconds + kLongestServerWaitMs / 1000) return Milliseconds(kLongestServerWaitMs);
    // Waits until the end of the reset second, not its start. With a reset at 1000 s and the clock
    // at 995500 ms, the wait is 1001000 - 995500 = 5500 ms. A reset already past gives a negative
    // value, which the clamp turns into 0.
    long long until = (reset_epoch_seconds + 1) * 1000 - now_ms;
    return Milliseconds(std::clamp<long long>(until, 0, kLongestServerWaitMs));
}

bool has_rate_limited_error(const std::optional<Json>& body) {
    if (!body || !body->is_object()) return false;
    const Json* errors = find_member(*body, "errors");
    if (!errors || !errors->is_array()) return false;
    for (const Json& error : *errors)
        if (error.is_object() && optional_string(error, "type") == std::optional<std::string>("RATE_LIMITED"))
            return true;
    return false;
}

// Unlike the rate-limit check, which looks through the whole list, this looks only at the first
// error, and matches part of its message rather than a type.
bool has_internal_graphql_error(const std::optional<Json>& body) {
    if (!body || !body->is_object()) return false;
    const Json* errors = find_member(*body, "errors");
    if (!errors || !errors->is_array() || errors->empty() || !(*errors)[0].is_object()) return false;
    auto text = optional_string((*errors)[0], "message");
    return text && text->find(kGraphqlInternalError) != std::string::npos;
}

// Error statuses outside this list are worth another attempt, for example 408 or 502. Statuses
// below 400 are not transient either, so an unusable 304 fails at once.
bool is_transient_status(long status) {
    static constexpr std::array<long, 7> permanent{400, 401, 403, 404, 410, 422, 451};
    return status >= 400 && std::find(permanent.begin(), permanent.end(), status) == permanent.end();
}

// Cuts the address at the first "/" after "://", leaving scheme, host and any port. Text without a
// scheme comes back whole.
std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    auto path_start = url.find('/', scheme_end + 3);
    return path_start == std::string::npos ? url : url.substr(0, path_start);
}

}  // namespace

// Encodes each part separately, so a "/" inside an owner or name becomes "%2F" and can't add a
// path step.
std::string repository_path(std::string_view owner, std::string_view name) {
    auto segment = [](std::string_view text) {
        // "." and ".." are path steps even when every character is allowed.
        if (text == "." || text == "..") return std::string(text == "." ? "%2E" : "%2E%2E");
        return percent_encode(text);
    };
    return "/repos/" + segment(owner) + "/" + segment(name);
}

std::string graphql_url_for(std::string_view api_base_url) {
    std::string base = without_trailing_slashes(api_base_url);
    // Dropping the last two characters removes "v3" but keeps the slash: "host/api/v3" becomes
    // "host/api/graphql". Other bases just get "/graphql" appended.
    if (ends_with(base, "/api/v3")) return base.substr(0, base.size() - 2) + "graphql";
    return base + "/graphql";
}

// Goes through the comma-separated entries of a Link header and returns the address of the first
// one marked rel="next", quoted or not. Gives nothing for an empty header, a last page or an entry
// whose brackets don't close.
std::optional<std::string> next_page_link(std::string_view link_header) {
    size_t position = 0;
    while (position < link_header.size()) {
        size_t open = link_header.find('<', position);
        if (open == std::string_view::npos) break;
        size_t close = link_header.find('>', open);
        if (close == std::string_view::npos) break;
        // An address never holds "<"; text before the last one is not part of it.
        open = link_header.rfind('<', close);
        // The comma is looked for after the ">", so a comma inside the address doesn't split the
        // entry.
        size_t end = link_header.find(",", close);
        std::string_view parameters =
            link_header.substr(close + 1, end == std::string_view::npos ? std::string_view::npos : end - close - 1);
        if (parameters.find("rel=\"next\"") != std::string_view::npos ||
            parameters.find("rel=next") != std::string_view::npos)
            return std::string(link_header.substr(open + 1, close - open - 1));
        if (end == std::string_view::npos) break;
        position = end + 1;
    }
    return std::nullopt;
}

// ---- ResponseCache ----

std::shared_ptr<ResponseCache> ResponseCache::process_wide() {
    static const std::shared_ptr<ResponseCache> cache = std::make_shared<ResponseCache>();
    return cache;
}

void ResponseCache::set_backing(std::shared_ptr<ResponseCacheBacking> backing) {
    std::lock_guard lock(mutex_);
    backing_ = std::move(backing);
}

// Looks in memory first, then in the backing, and copies a backing hit into memory for the next
// lookup. A memory hit doesn't move the entry in order_, so eviction follows the order of storing,
// not of use. The backing is called with the mutex held.
std::optional<ResponseCache::Entry> ResponseCache::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end()) return found->second.first;
    if (!backing_) return std::nullopt;
    auto kept = backing_->load(key);
    if (kept) remember(key, *kept);
    return kept;
}

// Leaves out the key, so the budget sums add key.size() themselves; adding and removing must count
// it the same way or bytes_ drifts.
std::size_t ResponseCache::Entry::bytes() const {
    return etag.size() + body.size() + link.size();
}

void ResponseCache::store(const std::string& key, Entry entry) {
    std::lock_guard lock(mutex_);
    // Saved before the entry is moved from on the next line. An entry that alone exceeds the
    // budget is not passed to the backing.
    if (backing_ && entry.bytes() + key.size() <= byte_budget_) backing_->save(key, entry);
    remember(key, std::move(entry));
}

// Puts an entry into memory; the caller must hold mutex_. entries_ and order_ hold the same keys,
// each entry carrying its iterator into order_, and bytes_ is the sum of their sizes. The three
// have to change together.
void ResponseCache::remember(const std::string& key, Entry entry) const {
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        // The old copy goes first, so replacing a key neither counts it twice nor evicts others to
        // make room for both.
        bytes_ -= found->second.first.bytes() + key.size();
        order_.erase(found->second.second);
        entries_.erase(found);
    }
    const std::size_t size = entry.bytes() + key.size();
    // Without this check, an oversized entry would empty the whole cache and still not fit. An
    // earlier entry under the key is gone by now.
    if (capacity_ == 0 || size > byte_budget_) return;
    // Evicts from the front of order_ until both limits hold. With a budget of 100, 90 bytes in
    // use and 30 to add, it goes on until at most 70 remain.
    while (!entries_.empty() && (entries_.size() >= capacity_ || bytes_ + size > byte_budget_)) {
        auto oldest = entries_.find(order_.front());
        bytes_ -= oldest->second.first.bytes() + oldest->first.size();
        entries_.erase(oldest);
        order_.pop_front();
    }
    order_.push_back(key);
    entries_.emplace(key, std::make_pair(std::move(entry), std::prev(order_.end())));
    bytes_ += size;
}

// Empties the backing too; otherwise find would bring the old answers back into memory.
void ResponseCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
    bytes_ = 0;
    if (backing_) backing_->clear();
}

std::size_t ResponseCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ResponseCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// ---- RequestPacer ----

RequestPacer::RequestPacer(Clock& clock, Sleeper& sleeper, std::size_t max_in_flight, Milliseconds graphql_gap,
                           Milliseconds search_gap)
    : clock_(clock),
      sleeper_(sleeper),
      max_in_flight_(std::max<std::size_t>(1, max_in_flight)),
      graphql_gap_(graphql_gap),
      search_gap_(search_gap) {}

RequestPacer::Slot::~Slot() {
    if (pacer_) pacer_->release();
}

void RequestPacer::release() {
    {
        std::lock_guard lock(slots_mutex_);
        --in_flight_;
    }
    // Notified after the lock is dropped, so the woken thread doesn't run straight into it. One
    // freed place can serve only one waiter.
    slots_freed_.notify_one();
}

void RequestPacer::wait_gap(std::mutex& gate, std::optional<TimePoint>& last_start, Milliseconds gap) {
    // The gate is held while waiting, so starts of this kind queue up and
    // each one waits only for the remainder of its own gap.
    std::lock_guard lock(gate);
    // The first request of a kind doesn't wait. With a gap of 1000 ms, a last start at 5000 and
    // the clock at 5400, the next one sleeps 600 ms.
    if (last_start) {
        auto earliest = *last_start + gap;
        auto now = clock_.now();
        if (now < earliest) sleeper_.sleep_for(std::chrono::duration_cast<Milliseconds>(earliest - now));
    }
    // Read again after the sleep, so the next gap counts from the real start.
    last_start = clock_.now();
}

// Blocks until fewer than max_in_flight_ requests are running, then waits out the gap of the kind;
// Rest has none. The place stays taken for as long as the returned Slot lives.
RequestPacer::Slot RequestPacer::start(Kind kind) {
    {
        std::unique_lock lock(slots_mutex_);
        slots_freed_.wait(lock, [&] { return in_flight_ < max_in_flight_; });
        ++in_flight_;
    }
    // The slot is taken before the gap is waited, so the request really
    // starts when its gap ends.
    Slot slot(*this);
    // slots_mutex_ is free again here, so running requests can give back their places during the
    // wait. If the wait throws, the Slot's destructor returns this one.
    if (kind == Kind::Graphql) wait_gap(graphql_gate_, last_graphql_start_, graphql_gap_);
    if (kind == Kind::Search) wait_gap(search_gate_, last_search_start_, search_gap_);
    return slot;
}

// ---- GithubTransport ----

GithubTransport::GithubTransport(TransportConfig config, std::shared_ptr<platform::HttpClient> http, Clock& clock,
                                 Sleeper& sleeper, std::shared_ptr<ResponseCache> cache)
    : config_(std::move(config)),
      http_(std::move(http)),
      clock_(clock),
      sleeper_(sleeper),
      cache_(std::move(cache)),
      pacer_(clock, sleeper, config_.max_in_flight, config_.graphql_gap, config_.search_gap) {
    // exchange and for_each_page append paths that start with "/", so a trailing slash here would
    // double it.
    config_.api_base_url = without_trailing_slashes(config_.api_base_url);
    if (config_.graphql_url.empty()) config_.graphql_url = graphql_url_for(config_.api_base_url);
    // Part of each cache key, so an answer fetched with one token is not served to another.
    cache_prefix_ = token_fingerprint(config_.token) + " ";
}

// Makes one logical request, with as many attempts as its retry limits allow. Transient failures
// and rate limits are counted apart, so one call can send up to six times: the first attempt,
// three transient retries and two rate-limit retries. Returns the parsed body and Link header, or
// throws GithubError, or QuitInterrupted when the client reports a quit.
GithubTransport::Answer GithubTransport::exchange(RequestPacer::Kind kind, const std::string& method,
                                                  const std::string& url, const std::string& body,
                                                  const std::string& description) {
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.timeout = config_.attempt_timeout;
    request.headers = {{"Accept", "application/vnd.github.v3+json"},
                       {"User-Agent", std::string("Quorvane/") + QUORVANE_VERSION},
                       {"Authorization", authorization_for(config_.token)}};
    if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");

    const bool conditional = method == "GET" && cache_;
    const std::string cache_key = cache_prefix_ + method + " " + url;

    int transient_retries = 0;
    int rate_limit_retries = 0;
    while (true) {
        std::optional<ResponseCache::Entry> remembered;
        // A fresh copy for each attempt, so If-None-Match headers don't pile up over retries. The
        // cache is asked again too, as another thread may have stored a newer answer during the
        // wait.
        platform::HttpRequest attempt = request;
        if (conditional && (remembered = cache_->find(cache_key)))
            attempt.headers.emplace_back("If-None-Match", remembered->etag);

        platform::HttpResponse response;
        {
            // The slot covers only the send, so a request sleeping before its retry doesn't keep
            // others from starting.
            auto slot = pacer_.start(kind);
            response = http_->send(attempt);
        }
        if (config_.on_response && response.status != 0) {
            const char* resource = kind == RequestPacer::Kind::Graphql  ? "graphql"
                                   : kind == RequestPacer::Kind::Search ? "search"
                                                                        : "rest";
            config_.on_response(resource, response);
        }

        // Checked before the status, because a quit or an oversized answer must not enter the
        // retry path that other failures without an answer take.
        if (response.failure_kind == platform::HttpFailure::Quit) throw QuitInterrupted();
        if (response.failure_kind == platform::HttpFailure::TooLarge) throw GithubError(0, kTooLargeSentence);

        long status = response.status;
        std::string failure_message;
        std::optional<Json> parsed;
        if (status == 0) {
            // An aborted or unreachable attempt is treated like a server error.
            status = 500;
            failure_message = "GitHub could not be reached for " + description + " (" +
                              (response.failure.empty() ? "no answer" : response.failure) + ").";
        } else if (status == 304 && remembered) {
            // The stored link comes back with the stored body, so paging goes on as if the page
            // had been sent again.
            parsed = parse_body(remembered->body);
            if (parsed) return {std::move(*parsed), remembered->link};
        } else {
            parsed = parse_body(response.body);
        }

        if (status >= 200 && status < 300) {
            // Not retried: a 2xx answer that isn't JSON fails at once.
            if (!parsed) throw GithubError(status, "GitHub sent an answer that is not JSON for " + description + ".");
            // GraphQL reports these failures with a 2xx status. Giving them an error status sends
            // them down the same retry path as REST failures; if both are present, 403 is set last
            // and wins.
            bool rate_limited = kind == RequestPacer::Kind::Graphql && has_rate_limited_error(parsed);
            bool internal = kind == RequestPacer::Kind::Graphql && has_internal_graphql_error(parsed);
            if (!rate_limited && !internal) {
                const std::string* link = response.header("link");
                const std::string* etag = response.header("etag");
                if (conditional && etag && !etag->empty())
                    cache_->store(cache_key, {*etag, response.body, link ? *link : ""});
                return {std::move(*parsed), link ? *link : ""};
            }
            if (internal) status = 500;
            if (rate_limited) status = 403;
        }

        std::string github_message = message_of(parsed);
        // Compared as text, so only an exact "0" counts as a used-up quota.
        const std::string* remaining = response.header("x-ratelimit-remaining");
        bool limited_status = status == 403 || status == 429;
        bool primary = (kind == RequestPacer::Kind::Graphql && has_rate_limited_error(parsed)) ||
                       (limited_status && remaining && *remaining == "0");
        std::string lowered = github_message;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // A 403 with none of these signs is an ordinary refusal; being a permanent status, it is
        // thrown without a retry.
        bool secondary = !primary && limited_status &&
                         (status == 429 || response.header("retry-after") ||
                          lowered.find("secondary rate limit") != std::string::npos);

        if (primary || secondary) {
            // Once these retries are spent, control falls through to the throw below. The
            // transient branch is an else, so a 429 doesn't get a second set of retries there.
            if (rate_limit_retries < kMaxRateLimitRetries) {
                ++rate_limit_retries;
                Milliseconds wait = kDefaultSecondaryWait;
                if (primary) {
                    if (auto reset = header_number(response, "x-ratelimit-reset"))
                        wait = bounded_wait_until(*reset, epoch_milliseconds(clock_.now()));
                } else if (auto after = header_number(response, "retry-after")) {
                    wait = bounded_wait_seconds(*after);
                }
                sleeper_.sleep_for(wait);
                continue;
            }
        } else if (is_transient_status(status) && transient_retries < kMaxTransientRetries) {
            sleeper_.sleep_for(kTransientWaits[transient_retries]);
            ++transient_retries;
            continue;
        }

        if (!failure_message.empty()) throw GithubError(status, failure_message);
        std::string text = "GitHub answered " + description + " with status " + std::to_string(status);
        if (!github_message.empty()) text += ": " + github_message;
        // Reads, for example, "GitHub answered GET /repos/a/b with status 404: Not Found."
        throw GithubError(status, sentence(text));
    }
}

// Returns one page only and drops the Link header; for_each_page is the call that follows it.
// Paths under /search/ are paced as searches.
Json GithubTransport::get(std::string_view path, const QueryParameters& query) {
    auto kind = path.rfind("/search/", 0) == 0 ? RequestPacer::Kind::Search : RequestPacer::Kind::Rest;
    std::string url = with_query(config_.api_base_url + std::string(path), query);
    return exchange(kind, "GET", url, "", "GET " + std::string(path)).body;
}

// Fetches pages in order and hands each to visit, until visit returns false or no next link is
// given. Each page is a request of its own, with its own retries, so an error on a later page
// comes after visit has seen the earlier ones.
void GithubTransport::for_each_page(std::string_view path, QueryParameters query,
                                    const std::function<bool(const Json& page)>& visit) {
    // Asks for 100 entries a page unless the caller has set per_page.
    bool has_page_size = std::any_of(query.begin(), query.end(), [](const auto& p) { return p.first == "per_page"; });
    if (!has_page_size) query.emplace_back("per_page", "100");
    auto kind = path.rfind("/search/", 0) == 0 ? RequestPacer::Kind::Search : RequestPacer::Kind::Rest;
    std::string url = with_query(config_.api_base_url + std::string(path), query);
    // Comparing the prefix alone is not enough: "host" is also a prefix of "host.other", so the
    // origin has to match exactly as well.
    const std::string origin = origin_of(config_.api_base_url);
    const std::string description = "GET " + std::string(path);
    while (true) {
        Answer answer = exchange(kind, "GET", url, "", description);
        if (!visit(answer.body)) return;
        auto next = next_page_link(answer.link);
        if (!next) return;
        // The token goes only to the configured address: a next-page link
        // elsewhere is refused rather than followed.
        if (origin_of(*next) != origin || next->rfind(config_.api_base_url, 0) != 0)
            throw GithubError(502,
                              "GitHub sent a next-page link outside the configured address for " + description + ".");
        // The link already carries the query, so no parameters are added again.
        url = *next;
    }
}

// Returns the whole answer, not just its data member, so a caller can also see errors that came
// with partial data.
Json GithubTransport::graphql(const std::string& document, const Json& variables) {
    Json request = Json::object();
    request["query"] = document;
    request["variables"] = variables;
    Answer answer =
        exchange(RequestPacer::Kind::Graphql, "POST", config_.graphql_url, to_compact_text(request), "POST /graphql");
    // An answer can have a 2xx status and still hold no data, for example when the document is
    // rejected; that becomes a GithubError quoting the first error's message.
    const Json* data = answer.body.is_object() ? find_member(answer.body, "data") : nullptr;
    if (!data) {
        std::string text = message_of(answer.body);
        throw GithubError(200, sentence("GitHub's GraphQL request failed" + (text.empty() ? "" : ": " + text)));
    }
    return std::move(answer.body);
}

}  // namespace quorvane::github
