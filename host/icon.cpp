/*
 * Hands out the compiled-in SVG in two forms: rendered to pixels for a window, or copied unchanged
 * to a file. Both start from icon_bytes and treat a missing resource as no icon, not as an error.
 */
#include "host/icon.hpp"

#include <fstream>
#include <string>

#include "host/logging.hpp"

extern "C" void quorvane_host_register_resource(void);

namespace quorvane::host {
namespace {

constexpr const char* kIconResource = "/app/quorvane/host/quorvane.svg";

// The caller owns the returned reference and must unref it. The flag has no lock, so calls must
// not overlap on different threads.
GBytes* icon_bytes() {
    static bool registered = false;
    if (!registered) {
        quorvane_host_register_resource();
        registered = true;
    }
    return g_resources_lookup_data(kIconResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace

void set_window_icon(GtkWindow* window) {
    GBytes* bytes = icon_bytes();
    if (!bytes) return;
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(stream, 128, 128, TRUE, nullptr, nullptr);
    if (pixbuf) {
        // The window takes its own reference, so ours is dropped right after.
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::optional<std::filesystem::path> write_icon_file(const std::filesystem::path& dir) {
    GBytes* bytes = icon_bytes();
    if (!bytes) return std::nullopt;
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string contents(data, size);
    g_bytes_unref(bytes);
    try {
        std::filesystem::create_directories(dir);
        auto path = dir / (std::string(kIconName) + ".svg");
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << contents;
        // Closing flushes the buffer, so a late write error shows up in the stream state tested
        // next; a failed open does too.
        file.close();
        if (!file) return std::nullopt;
        return path;
    } catch (const std::exception& failure) {
        Log::host()->warn("could not write the tray icon: {}", failure.what());
        return std::nullopt;
    }
}

}  // namespace quorvane::host
