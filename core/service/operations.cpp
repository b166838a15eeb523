/*
 * Builds the operation table by passing one empty table through the registration function of each
 * module in turn, then returns it filled.
 */
#include "core/service/operations.hpp"

namespace quorvane::service {

OperationTable make_operation_table(ServiceContext& context) {
    OperationTable table;
    // Names must be unique across all these modules, not just within one, since add requires that
    // no operation of the same name was added before.
    register_directory_operations(table, context);
    register_store_operations(table, context);
    register_readmodel_operations(table, context);
    register_github_settings_operations(table, context);
    register_onboarding_operations(table, context);
    register_sync_operations(table, context);
    register_status_operations(table, context);
    register_review_operations(table, context);
    register_ai_settings_operations(table, context);
    register_chat_operations(table, context);
    register_ai_board_operations(table, context);
    register_brief_operations(table, context);
    register_codex_operations(table, context);
    register_preferences_operations(table, context);
    return table;
}

}  // namespace quorvane::service
