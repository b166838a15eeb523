/*
 * Puts an icon with a menu in the desktop's tray through an indicator library opened at run time,
 * so the program has no link dependency on it. The constructor finds the functions and creates the
 * indicator; rebuild turns the current TrayState into GTK widgets; on_activate passes the chosen
 * item's identifier to the handler. When setup stops early `indicator_` stays null, and rebuild
 * then changes nothing.
 */
#include "host/tray.hpp"

#include <dlfcn.h>

#include "core/platform/paths.hpp"
#include "core/util/error.hpp"
#include "host/icon.hpp"
#include "host/logging.hpp"

namespace quorvane::host {
namespace {

// These two stand in for the library's C enum values, as its header is not included.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr const char* kIdentifierKey = "quorvane-menu-identifier";

// Gives null for a missing name, so results are tested before use. Nothing checks the type:
// `Function` must match the library's real C signature.
template <typename Function>
Function symbol(void* handle, const char* name) {
    return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

Tray::Tray(TrayState& state, MenuHandler on_menu_item, const std::optional<std::filesystem::path>& icon_dir)
    : state_(state), on_menu_item_(std::move(on_menu_item)) {
    // Only the GTK 3 builds: a GTK 2 indicator in this process would abort it.
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
        // RTLD_NOW makes an unresolved dependency fail here, where the next name can be tried, and
        // not at a later call. RTLD_LOCAL keeps the library's symbols from serving other lookups.
        library_handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library_handle_) break;
    }
    if (!library_handle_) {
        Log::host()->info("no tray library found; running without a tray icon");
        return;
    }
    auto indicator_new = symbol<void* (*)(const char*, const char*, int)>(library_handle_, "app_indicator_new");
    auto set_status = symbol<void (*)(void*, int)>(library_handle_, "app_indicator_set_status");
    auto set_title = symbol<void (*)(void*, const char*)>(library_handle_, "app_indicator_set_title");
    auto set_theme_path = symbol<void (*)(void*, const char*)>(library_handle_, "app_indicator_set_icon_theme_path");
    set_menu_ = symbol<void (*)(void*, GtkMenu*)>(library_handle_, "app_indicator_set_menu");
    // Only these three are essential; the title and theme path functions may be absent and are
    // tested where they are used.
    if (!indicator_new || !set_status || !set_menu_) {
        Log::host()->warn("the tray library lacks the functions the tray needs; running without a tray icon");
        return;
    }
    indicator_ = indicator_new(platform::kApplicationIdentifier, kIconName, kCategoryApplicationStatus);
    if (!indicator_) return;
    // The indicator is given an icon name, not an image, so the directory to find it in is passed
    // separately.
    if (icon_dir && set_theme_path) set_theme_path(indicator_, icon_dir->c_str());
    if (set_title) set_title(indicator_, "Quorvane");
    // A new indicator starts out passive, which hides it.
    set_status(indicator_, kStatusActive);
}

Tray::~Tray() {
    if (indicator_) g_object_unref(indicator_);
    // The library stays loaded: GObject types it registered cannot be unloaded.
}

void Tray::rebuild() {
    auto entries = build_tray_menu(state_.status(), state_.review_items());
    if (!indicator_) return;
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
        GtkWidget* item = entry.kind == TrayMenuEntry::Kind::Separator
                              ? gtk_separator_menu_item_new()
                              : gtk_menu_item_new_with_label(entry.label.c_str());
        if (entry.kind == TrayMenuEntry::Kind::Item) {
            gtk_widget_set_sensitive(item, entry.enabled);
            // The item outlives `entries`, which ends with this call, so it gets its own copy of
            // the identifier, freed together with the item.
            g_object_set_data_full(G_OBJECT(item), kIdentifierKey, g_strdup(entry.identifier.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // GTK 3 widgets start hidden; without this the menu would open with no entries.
    gtk_widget_show_all(menu);
    // The indicator takes its own reference and drops the old menu.
    set_menu_(indicator_, GTK_MENU(menu));
}

void Tray::on_activate(GtkMenuItem* item, gpointer self) {
    // GTK calls this from C, so an exception from the handler is stopped and logged here.
    try {
        auto* identifier = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdentifierKey));
        if (identifier) static_cast<Tray*>(self)->on_menu_item_(identifier);
    } catch (const std::exception& failure) {
        Log::host()->error("tray menu item failed: {}", failure.what());
    }
}

}  // namespace quorvane::host
