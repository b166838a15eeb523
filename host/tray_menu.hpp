#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace quorvane::host {

// One entry of the user's queue as the page sends it.
struct TrayReviewItem {
    std::string repository;
    std::uint64_t number = 0;
    std::string title;
    std::string url;

    bool operator==(const TrayReviewItem&) const = default;
};

inline constexpr std::size_t kMaxTrayReviewItems = 5;
inline constexpr std::size_t kTrayTitleLength = 60;
inline constexpr const char* kInitialTrayStatus = "Starting\u2026";

// The reason a JSON value is not a TrayReviewItem (missing member, wrong
// type, a negative or fractional number), or nothing when it is one. Members
// other than the four are ignored.
std::optional<std::string> check_tray_review_item(const Json& value);
// REQUIRES: check_tray_review_item(value) returned nothing.
TrayReviewItem tray_review_item_from_json(const Json& value);

// "owner/name #42" or "owner/name #42: <first 60 scalar values of the trimmed title>[...]".
std::string tray_item_label(const TrayReviewItem& item);

struct TrayMenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string identifier;
    std::string label;
    bool enabled = false;

    bool operator==(const TrayMenuEntry&) const = default;
};

// The whole menu, rebuilt from the status and the stored items on every change.
std::vector<TrayMenuEntry> build_tray_menu(const std::string& status, const std::vector<TrayReviewItem>& items);

// What choosing a menu entry does.
struct TrayMenuAction {
    enum class Kind { Nothing, Show, Settings, SyncNow, Quit, OpenReviewItem };
    Kind kind = Kind::Nothing;
    std::size_t review_index = 0;  // only for OpenReviewItem

    bool operator==(const TrayMenuAction&) const = default;
};

TrayMenuAction tray_menu_action(std::string_view identifier);

// The index of "review-pr-N": an unsigned decimal with an optional leading
// "+"; any other character, an empty remainder or an overflow gives nothing.
std::optional<std::size_t> parse_review_item_index(std::string_view identifier);

// Only web addresses leave the tray for the browser: a URL the page sent could
// otherwise name a local file or a custom handler.
bool is_web_address(std::string_view url);

}  // namespace quorvane::host
