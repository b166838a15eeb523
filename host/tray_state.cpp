#include "host/tray_state.hpp"

#include "core/domain/pull_request_url.hpp"

namespace quorvane::host {

void TrayState::set_status(std::string status) {
    std::lock_guard lock(status_mutex_);
    status_ = std::move(status);
}

void TrayState::set_review_items(std::vector<TrayReviewItem> items) {
    if (items.size() > kMaxTrayReviewItems) items.resize(kMaxTrayReviewItems);
    std::lock_guard lock(items_mutex_);
    items_ = std::move(items);
}

std::string TrayState::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

std::vector<TrayReviewItem> TrayState::review_items() const {
    std::lock_guard lock(items_mutex_);
    return items_;
}

std::optional<std::string> TrayState::review_item_url(std::size_t index, std::string_view allowed_origin) const {
    std::lock_guard lock(items_mutex_);
    if (index >= items_.size()) return std::nullopt;
    const TrayReviewItem& item = items_[index];
    // The page sent this address; the desktop opens only what the page's own
    // link rule would have let it show.
    return domain::pull_request_web_url(item.url, item.repository, item.number, allowed_origin);
}

}  // namespace quorvane::host
