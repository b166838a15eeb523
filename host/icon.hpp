#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

namespace quorvane::host {

// The icon's name in the icon theme: an installed app finds it in hicolor, so a
// tray host that ignores the indicator's own icon directory still shows it.
inline constexpr const char* kIconName = "app.quorvane.desktop";

// The application icon compiled into the program.
// Sets it on the window; a failure leaves the window without an icon.
void set_window_icon(GtkWindow* window);

// Writes the icon as <dir>/app.quorvane.desktop.svg, for the tray host, which loads icons
// by name from a directory. Nothing when it cannot be written.
std::optional<std::filesystem::path> write_icon_file(const std::filesystem::path& dir);

}  // namespace quorvane::host
