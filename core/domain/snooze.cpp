/*
 * Works out whether a snoozed pull request stays put aside. The snooze's stored times are parsed
 * first, then the record's comments, reviews and activity go through one collector that keeps the
 * earliest time by someone other than the viewer. Finding such a time ends the snooze, whatever
 * its wake time says.
 */
#include "core/domain/snooze.hpp"

#include "core/domain/actor.hpp"
#include "core/util/time.hpp"

namespace quorvane::domain {

namespace {

// Keeps a running minimum, so the order of calls and repeated events do not matter: with `since`
// at 10:00, times 10:00, 12:00 and 11:00 leave 11:00. It holds a view of the login, which must
// outlive it.
class EarliestAfter {
public:
    EarliestAfter(std::string_view viewer_login, TimePoint since) : viewer_login_(viewer_login), since_(since) {}

    void consider(std::string_view actor, std::string_view occurred_at) {
        if (same_login(actor, viewer_login_)) return;
        const std::optional<TimePoint> time = parse_iso_time(occurred_at);
        // An event whose time does not parse is passed over, so it cannot end a snooze.
        if (!time || *time <= since_) return;
        if (!earliest_ || *time < *earliest_) earliest_ = time;
    }

    std::optional<TimePoint> earliest() const { return earliest_; }

private:
    std::string_view viewer_login_;
    TimePoint since_;
    std::optional<TimePoint> earliest_;
};

}  // namespace

void to_json(Json& json, const Snooze& snooze) {
    json = Json::object();
    json["snoozedAt"] = snooze.snoozed_at;
    if (snooze.wakes_at) json["wakesAt"] = *snooze.wakes_at;
}

std::optional<TimePoint> first_activity_by_others(const PullRequestRecord& record, std::string_view viewer_login,
                                                  TimePoint since) {
    EarliestAfter earliest(viewer_login, since);
    for (const CommentRecord& comment : record.comments) earliest.consider(comment.author_id, comment.created_at);
    for (const ReviewRecord& review : record.reviews) earliest.consider(review.reviewer_id, review.submitted_at);
    // Comments and reviews are also listed as activity; commits are known
    // only from it.
    for (const ActivityEventRecord& event : record.activity)
        if (event.type == "commit" || event.type == "comment" || event.type == "review")
            earliest.consider(event.actor_id, event.occurred_at);
    return earliest.earliest();
}

bool snooze_holds(const Snooze& snooze, const PullRequestRecord& record, std::string_view viewer_login, TimePoint now) {
    const std::optional<TimePoint> snoozed_at = parse_iso_time(snooze.snoozed_at);
    if (!snoozed_at) return false;
    if (snooze.wakes_at) {
        const std::optional<TimePoint> wakes_at = parse_iso_time(*snooze.wakes_at);
        // A wake time equal to `now` has already come. One that does not parse ends the snooze
        // instead of leaving it without a limit.
        if (!wakes_at || *wakes_at <= now) return false;
    }
    return !first_activity_by_others(record, viewer_login, *snoozed_at).has_value();
}

}  // namespace quorvane::domain
