/*
 * Converts a turn verdict to JSON and back, using the same member names both ways. Reading checks
 * the required members before it fills a verdict, so a caller gets either a complete one or
 * nothing.
 */
#include "core/domain/turn_verdict.hpp"

#include "core/domain/json_members.hpp"

namespace quorvane::domain {

void to_json(Json& json, const TurnVerdict& verdict) {
    json = Json::object();
    json["owner"] = turn_owner_name(verdict.owner);
    put_optional(json, "sinceEventAt", verdict.since_event_at);
    json["rationale"] = verdict.rationale;
    json["evidence"] = verdict.evidence;
    json["confidence"] = verdict.confidence;
}

std::optional<TurnVerdict> read_turn_verdict(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto owner_text = read_optional_text(json, "owner");
    // A missing owner and an unknown owner name both end up empty here, so one check below rejects
    // either.
    auto owner = owner_text ? parse_turn_owner(*owner_text) : std::nullopt;
    auto confidence = read_optional_text(json, "confidence");
    auto rationale = read_optional_text(json, "rationale");
    const Json* evidence = find_member(json, "evidence");
    if (!owner || !confidence || (*confidence != "high" && *confidence != "low") || !rationale || !evidence ||
        !evidence->is_array())
        return std::nullopt;
    TurnVerdict verdict;
    verdict.owner = *owner;
    // This member stays optional: a verdict without it is still accepted, matching the writer,
    // which leaves it out.
    verdict.since_event_at = read_optional_text(json, "sinceEventAt");
    verdict.rationale = *rationale;
    verdict.evidence = read_text_list(json, "evidence");
    verdict.confidence = *confidence;
    return verdict;
}

}  // namespace quorvane::domain
