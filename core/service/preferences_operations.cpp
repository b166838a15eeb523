/*
 * Registers the reading of the desktop preferences and two ways of changing them. Both changes
 * turn the arguments into a change record, store it with the clock's time, and hand the states
 * before and after to the background cycle, but under different conditions.
 */
#include "core/background/cycle.hpp"
#include "core/background/desktop_preferences.hpp"
#include "core/service/operations.hpp"
#include "core/store/store.hpp"

namespace quorvane::service {

namespace {

// Shared by both changing operations, so they accept the same members. The last two also run a
// refusal check on a value that already has the right type.
std::vector<Argument> preference_arguments() {
    return {{"boardFilterQuery", ArgumentType::Text, Presence::Optional},
            {"runInBackground", ArgumentType::Boolean, Presence::Optional},
            {"notifyWhenMyMove", ArgumentType::Boolean, Presence::Optional},
            {"previews", ArgumentType::Object, Presence::Optional, background::previews_refusal},
            {"theme", ArgumentType::Text, Presence::Optional, background::theme_refusal}};
}

}  // namespace

void register_preferences_operations(OperationTable& table, ServiceContext& context) {
    auto database = [&context]() -> store::Database& { return context.store().database(); };
    table.add({"getDesktopPreferences", {}, [database](const Json&) {
                   return background::to_json(background::read_desktop_preferences(database()));
               }});
    table.add({"saveDesktopPreferences", preference_arguments(), [&context, database](const Json& arguments) {
                   background::SavedPreferences saved = background::save_desktop_preferences(
                       database(), background::preferences_change_from_json(arguments), context.clock());
                   // Reached only once the save has returned, so a save that throws tells the
                   // cycle nothing. It runs even when nothing changed.
                   context.cycle().preferences_saved(saved.before, saved.after);
                   return background::to_json(saved.after);
               }});
    table.add({"handOverDesktopPreferences", preference_arguments(), [&context, database](const Json& arguments) {
                   background::SavedPreferences saved = background::hand_over_desktop_preferences(
                       database(), background::preferences_change_from_json(arguments), context.clock());
                   // A hand-over that leaves the preferences as they were does not disturb the
                   // cycle.
                   if (saved.before != saved.after) context.cycle().preferences_saved(saved.before, saved.after);
                   return background::to_json(saved.after);
               }});
}

}  // namespace quorvane::service
