#pragma once

#include "core/service/context.hpp"
#include "core/service/operation_table.hpp"

namespace quorvane::service {

// The table of every core operation: the data-service operations and the
// native commands that make sense without a window. The host adds its own
// window and tray commands to the same table.
// REQUIRES: context outlives the table (handlers keep a reference).
OperationTable make_operation_table(ServiceContext& context);

// One registration function per module, each in <module>_operations.cpp.
void register_directory_operations(OperationTable& table, ServiceContext& context);
void register_store_operations(OperationTable& table, ServiceContext& context);
void register_readmodel_operations(OperationTable& table, ServiceContext& context);
void register_github_settings_operations(OperationTable& table, ServiceContext& context);
void register_sync_operations(OperationTable& table, ServiceContext& context);
void register_onboarding_operations(OperationTable& table, ServiceContext& context);
void register_status_operations(OperationTable& table, ServiceContext& context);
void register_review_operations(OperationTable& table, ServiceContext& context);
void register_ai_settings_operations(OperationTable& table, ServiceContext& context);
void register_chat_operations(OperationTable& table, ServiceContext& context);
void register_ai_board_operations(OperationTable& table, ServiceContext& context);
void register_brief_operations(OperationTable& table, ServiceContext& context);
void register_codex_operations(OperationTable& table, ServiceContext& context);
void register_preferences_operations(OperationTable& table, ServiceContext& context);

// Arguments several modules take alike.
inline const Argument kPullRequestId{"pullRequestId", ArgumentType::Text};
inline const Argument kSearchQuery{"githubSearchQuery", ArgumentType::Text, Presence::Optional};

}  // namespace quorvane::service
