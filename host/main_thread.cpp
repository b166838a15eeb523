#include "host/main_thread.hpp"

#include <glib.h>

#include "host/logging.hpp"

namespace quorvane::host {

void post_to_main(std::function<void()> task) {
    // An idle source, not g_main_context_invoke: invoke runs the task at once
    // on the calling thread whenever that thread can acquire the context, as
    // every worker can while the app quits and the loop has stopped. The
    // tasks answer the page through WebKit, which is the main thread's alone.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& failure) {
                Log::host()->error("a main-thread task failed: {}", failure.what());
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quorvane::host
