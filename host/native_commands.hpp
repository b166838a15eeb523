#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/service/operation_table.hpp"
#include "host/tray_menu.hpp"

namespace quorvane::host {

// What the host's own commands act on. The application implements it with the
// window, the tray and the desktop; tests with a recorder.
class HostCommands {
public:
    virtual ~HostCommands() = default;
    // REQUIRES: is_openable_url(url).
    virtual void open_url(const std::string& url) = 0;
    virtual bool autostart_is_enabled() = 0;
    virtual void autostart_enable() = 0;
    virtual void autostart_disable() = 0;
    virtual void log(int level, const std::string& message, const std::optional<std::string>& location) = 0;
    // The desktop's light or dark preference as it stands: "light" or "dark".
    virtual std::string desktop_color_scheme() = 0;
};

// Adds the host's commands to the one operation table, so the bridge
// validates them exactly like the core's operations. They run on the main
// thread, in arrival order.
// REQUIRES: commands outlives the table.
void register_native_commands(service::OperationTable& table, HostCommands& commands);

}  // namespace quorvane::host
