#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "host/gobject_ptr.hpp"

namespace quorvane::host {

// One copy per user session: the first claims a well-known name on the
// session bus and serves "ExecuteCallback"; a later start calls it with its
// arguments and working directory and then ends.
class SingleInstance {
public:
    enum class Claim { Primary, HandedOver, NoBus };

    // on_execute runs on the main thread when a later start hands over.
    explicit SingleInstance(std::function<void()> on_execute);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Registers the object, then claims the name; when the name is taken,
    // hands argv and the current directory to its owner. `problem` receives
    // the reason for NoBus.
    Claim claim(const std::vector<std::string>& argv, std::string& problem);

    static std::string bus_name();
    static std::string object_path();

private:
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant*, GDBusMethodInvocation* invocation, gpointer self);

    std::function<void()> on_execute_;
    GObjectPtr<GDBusConnection> connection_;
    guint registration_ = 0;
};

}  // namespace quorvane::host
