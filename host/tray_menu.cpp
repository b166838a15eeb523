/*
 * Holds the tray menu's rules as functions without state or widgets: checking and converting
 * review items, laying out the entries and turning a chosen identifier into an action. The
 * identifiers join the two ends: build_tray_menu writes them and tray_menu_action reads them, so a
 * change in one needs the same change in the other.
 */
#include "host/tray_menu.hpp"

#include <limits>

#include "core/util/text.hpp"

namespace quorvane::host {
namespace {

constexpr std::string_view kReviewPrefix = "review-pr-";

// A number stored in signed form still counts when it is zero or more. A floating value such as
// 2.0 is neither kind and is refused.
bool is_non_negative_integer(const Json& value) {
    if (value.is_number_unsigned()) return true;
    return value.is_number_integer() && value.get<long long>() >= 0;
}

std::string lower_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme;
    for (char c : url.substr(0, colon)) scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return scheme;
}

}  // namespace

// Stops at the first problem, in the order repository, title, url, number. For a bad number the
// message shows the value, such as -1; for another type it names the type.
std::optional<std::string> check_tray_review_item(const Json& value) {
    if (!value.is_object()) return "expected an object, got " + describe_json_type(value);
    for (const char* member : {"repository", "title", "url"}) {
        auto it = value.find(member);
        if (it == value.end()) return std::string("missing member \"") + member + "\"";
        if (!it->is_string())
            return std::string("member \"") + member + "\" must be a text, got " + describe_json_type(*it);
    }
    auto number = value.find("number");
    if (number == value.end()) return "missing member \"number\"";
    if (!is_non_negative_integer(*number))
        return "member \"number\" must be a non-negative integer, got " +
               (number->is_number() ? to_compact_text(*number) : describe_json_type(*number));
    return std::nullopt;
}

TrayReviewItem tray_review_item_from_json(const Json& value) {
    return {value.at("repository").get<std::string>(), value.at("number").get<std::uint64_t>(),
            value.at("title").get<std::string>(), value.at("url").get<std::string>()};
}

std::string tray_item_label(const TrayReviewItem& item) {
    std::string label = item.repository + " #" + std::to_string(item.number);
    std::string title = trim(item.title);
    if (title.empty()) return label;
    label += ": " + first_code_points(title, kTrayTitleLength);
    // Length is counted in code points, so a multi-byte character is not cut in half. A title of
    // 60 is shown whole; one of 61 shows 60 and then the dots. A title of blanks leaves just "a/b
    // #7".
    if (code_point_count(title) > kTrayTitleLength) label += "...";
    return label;
}

std::vector<TrayMenuEntry> build_tray_menu(const std::string& status, const std::vector<TrayReviewItem>& items) {
    using Kind = TrayMenuEntry::Kind;
    std::vector<TrayMenuEntry> menu;
    menu.push_back({Kind::Item, "status", status, false});
    menu.push_back({Kind::Separator, "", "", false});
    menu.push_back({Kind::Item, "show", "Show Quorvane", true});
    menu.push_back({Kind::Item, "settings", "Settings", true});
    menu.push_back({Kind::Item, "sync-now", "Sync now", true});
    // With no items the separator and the header are left out too, so two separators never stand
    // side by side.
    if (!items.empty()) {
        menu.push_back({Kind::Separator, "", "", false});
        menu.push_back({Kind::Item, "review-header", "Your turn - opens in browser", false});
        // The identifier holds the item's position, not its pull request number: the first item is
        // "review-pr-0". It has meaning only against a list in the same order.
        for (std::size_t index = 0; index < items.size(); ++index)
            menu.push_back(
                {Kind::Item, std::string(kReviewPrefix) + std::to_string(index), tray_item_label(items[index]), true});
    }
    menu.push_back({Kind::Separator, "", "", false});
    menu.push_back({Kind::Item, "quit", "Quit Quorvane", true});
    return menu;
}

std::optional<std::size_t> parse_review_item_index(std::string_view identifier) {
    // The bare prefix is refused here; "review-pr-+" passes and is caught once the plus is
    // removed.
    if (identifier.size() <= kReviewPrefix.size() || !identifier.starts_with(kReviewPrefix)) return std::nullopt;
    std::string_view digits = identifier.substr(kReviewPrefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a 5 gives exactly the 64-bit maximum and is accepted;
        // for a 6 the limit drops to 1844674407370955160 and the text is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Matters where size_t is narrower than 64 bits.
    if (value > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(value);
}

TrayMenuAction tray_menu_action(std::string_view identifier) {
    using Kind = TrayMenuAction::Kind;
    if (identifier == "show") return {Kind::Show};
    if (identifier == "settings") return {Kind::Settings};
    if (identifier == "sync-now") return {Kind::SyncNow};
    if (identifier == "quit") return {Kind::Quit};
    if (auto index = parse_review_item_index(identifier)) return {Kind::OpenReviewItem, *index};
    // Also reached by "status" and "review-header", whose entries are labels without an action.
    return {Kind::Nothing};
}

bool is_web_address(std::string_view url) {
    std::string scheme = lower_scheme(url);
    return scheme == "https" || scheme == "http";
}

}  // namespace quorvane::host
