#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/tray_state.hpp"

namespace quorvane::host {

// The tray icon through libayatana-appindicator3 (or libappindicator3),
// loaded at run time. Without the library, or without a tray host on the
// desktop, the icon is simply absent: every update still succeeds.
class Tray {
public:
    using MenuHandler = std::function<void(const std::string& identifier)>;

    // REQUIRES: the main thread, after gtk_init; state outlives the tray.
    // icon_dir holds the icon file (icon.hpp), when there is one.
    Tray(TrayState& state, MenuHandler on_menu_item, const std::optional<std::filesystem::path>& icon_dir);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Builds the whole menu from the state and sets it on the icon. Throws
    // Error when the menu cannot be set.
    void rebuild();
    bool has_icon() const { return indicator_ != nullptr; }

private:
    static void on_activate(GtkMenuItem* item, gpointer self);

    TrayState& state_;
    MenuHandler on_menu_item_;
    void* library_handle_ = nullptr;
    void* indicator_ = nullptr;
    void (*set_menu_)(void*, GtkMenu*) = nullptr;
};

}  // namespace quorvane::host
