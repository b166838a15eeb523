#pragma once

// What the fuzz targets share: turning libFuzzer's bytes into the shapes the
// parsers take, a scripted HTTP peer, and a contract check that fails loudly.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/http.hpp"
#include "core/util/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace quorvane::fuzz {

inline std::string_view text_of(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The model's answers are JSON texts; the validators see only what parses,
// as in the product, where the strict reader comes first.
inline std::optional<Json> json_of(const uint8_t* data, size_t size) {
    try {
        return parse_json_strict(text_of(data, size));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// A broken contract is a finding like a crash: abort, so libFuzzer keeps the input.
[[noreturn]] inline void contract_broken(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    if (!detail.empty())
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(std::min<size_t>(detail.size(), 2000)), detail.data());
    std::abort();
}

inline void require(bool holds, const char* what, std::string_view detail = {}) {
    if (!holds) contract_broken(what, detail);
}

// The parsers log what they skip; at fuzzing rates that is all the time spent.
inline void silence_logs() {
    static const bool silenced = [] {
        spdlog::set_level(spdlog::level::off);
        return true;
    }();
    (void)silenced;
}

// Several inputs in one: the parts between lines that hold only "%%".
inline std::vector<std::string_view> split_records(std::string_view text) {
    static constexpr std::string_view kSeparator = "\n%%\n";
    std::vector<std::string_view> parts;
    while (true) {
        size_t at = text.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + kSeparator.size());
    }
    parts.push_back(text);
    return parts;
}

inline TimePoint fixed_now() {
    return TimePoint(std::chrono::milliseconds(1'767'225'600'000));  // 2026-01-01T00:00:00Z
}

// Answers requests from a script: records as split_records gives them, each
// "name: value" header lines, a blank line, then the body. Two pseudo
// headers: "status" (else 200), and "match", a text the request's address or
// body must hold for the record to answer it. A request takes the first
// record that matches it (a record without "match" answers any), so workers
// that run side by side still get their own answers. Once nothing matches,
// a request gets a 404, so a listing always ends. Thread safe.
class ScriptedHttp final : public platform::HttpClient {
public:
    explicit ScriptedHttp(std::string_view script) {
        for (std::string_view record : split_records(script)) answers_.push_back(parse(record));
    }

    platform::HttpResponse send(const platform::HttpRequest& request) override {
        std::lock_guard lock(mutex_);
        ++requests_;
        require(request.max_response_bytes > 0, "a request without a response cap");
        auto found = std::find_if(answers_.begin(), answers_.end(), [&](const Scripted& scripted) {
            return scripted.match.empty() || request.url.find(scripted.match) != std::string::npos ||
                   request.body.find(scripted.match) != std::string::npos;
        });
        if (found == answers_.end()) {
            platform::HttpResponse none;
            none.status = 404;
            none.body = R"({"message":"Not Found"})";
            return none;
        }
        platform::HttpResponse answer = std::move(found->response);
        answers_.erase(found);
        // What the real client does with a body over the caller's cap.
        if (answer.body.size() > request.max_response_bytes) {
            answer = {};
            answer.failure_kind = platform::HttpFailure::TooLarge;
            answer.failure = "response too large";
        }
        return answer;
    }

    size_t requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    struct Scripted {
        std::string match;
        platform::HttpResponse response;
    };

    static Scripted parse(std::string_view record) {
        Scripted scripted;
        platform::HttpResponse& response = scripted.response;
        response.status = 200;
        while (!record.empty()) {
            size_t end = record.find('\n');
            std::string_view line = record.substr(0, end);
            record = end == std::string_view::npos ? std::string_view{} : record.substr(end + 1);
            if (line.empty()) break;
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name(line.substr(0, colon));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (name == "status") {
                long status = 0;
                for (char c : value.substr(0, 3))
                    if (c >= '0' && c <= '9') status = status * 10 + (c - '0');
                response.status = status;
            } else if (name == "match") {
                scripted.match = std::string(value);
            } else {
                response.headers[name] = std::string(value);
            }
        }
        response.body = std::string(record);
        return scripted;
    }

    mutable std::mutex mutex_;
    std::deque<Scripted> answers_;
    size_t requests_ = 0;
};

// UTF-8 decoding for output checks (the product's own decoder is what is
// under test, so the checks use this independent one).
inline bool next_code_point(std::string_view text, size_t& at, char32_t& point) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    at += length;
    return true;
}

inline std::u32string decode_strict(std::string_view text, bool& valid) {
    std::u32string points;
    valid = true;
    for (size_t at = 0; at < text.size();) {
        char32_t point = 0;
        if (!next_code_point(text, at, point)) {
            valid = false;
            return points;
        }
        points.push_back(point);
    }
    return points;
}

inline bool is_control(char32_t point) {
    return point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F);
}

inline bool is_bidi(char32_t point) {
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace quorvane::fuzz
