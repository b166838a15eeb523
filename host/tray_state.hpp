#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tray_menu.hpp"

namespace quorvane::host {

// The status text and the review items the tray menu shows. Each has its own
// mutex, held only to copy or replace the value, never both at once and never
// while a menu is built or a browser is asked.
class TrayState {
public:
    void set_status(std::string status);
    // Keeps the first kMaxTrayReviewItems items, in the given order.
    void set_review_items(std::vector<TrayReviewItem> items);
    std::string status() const;
    std::vector<TrayReviewItem> review_items() const;
    // The address of the item at that position when it passes the pull-request
    // link rule (domain/pull_request_url.hpp), or nothing.
    std::optional<std::string> review_item_url(std::size_t index, std::string_view allowed_origin = {}) const;

private:
    mutable std::mutex status_mutex_;
    std::string status_ = kInitialTrayStatus;
    mutable std::mutex items_mutex_;
    std::vector<TrayReviewItem> items_;
};

}  // namespace quorvane::host
