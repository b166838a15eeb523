/*
 * Starts the window as a child process joined to this one by a socket pair, and keeps at most one
 * such child as the current one. Calls from the page go to the call hook and their outcomes return
 * under the same frame id, while events and mode changes are sent only over an open link. A Hidden
 * frame starts the release timer; show(), a "shown" activity and the end of the current link stop
 * it. When the timer fires, the child is asked to leave, given a deadline and dropped.
 */
#include "host/window_process.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "core/util/error.hpp"
#include "host/gobject_ptr.hpp"
#include "host/logging.hpp"
#include "host/main_thread.hpp"
#include "host/window_link.hpp"

namespace quorvane::host {

// The window process reads its link at this descriptor.
constexpr int kLinkDescriptor = 3;
// A released window that has not left by then (its loop stuck in the web
// engine) is ended.
constexpr guint kEndDeadlineMs = 5000;

// Owned through current_; callbacks and pending replies hold weak pointers, so dropping current_
// is what destroys the link and closes its socket.
struct WindowProcess::Child {
    GObjectPtr<GSubprocess> process;
    std::unique_ptr<FrameLink> link;
    pid_t pid = 0;
};

namespace {

// The first byte is the level, so an empty payload has nothing to log. Byte 3 logs the rest as a
// warning; byte 6, one past critical, falls back to info.
void log_window_record(std::string_view payload) {
    if (payload.empty()) return;
    auto level = static_cast<spdlog::level::level_enum>(static_cast<unsigned char>(payload[0]));
    if (level < spdlog::level::trace || level > spdlog::level::critical) level = spdlog::level::info;
    Log::host()->log(level, "window: {}", payload.substr(1));
}

void note_exit(GObject* source, GAsyncResult* result, gpointer) {
    auto* process = G_SUBPROCESS(source);
    GError* error = nullptr;
    if (!g_subprocess_wait_finish(process, result, &error)) {
        g_clear_error(&error);
        return;
    }
    // The signal is asked about first, because an exit status exists only for a process that
    // exited by itself.
    if (g_subprocess_get_if_signaled(process))
        Log::host()->warn("the window process ended on signal {}", g_subprocess_get_term_sig(process));
    else if (g_subprocess_get_exit_status(process) != 0)
        Log::host()->warn("the window process ended with status {}", g_subprocess_get_exit_status(process));
    else
        Log::host()->info("the window process ended");
}

}  // namespace

WindowProcess::WindowProcess(Launch launch, Hooks hooks, std::optional<std::chrono::milliseconds> release_after)
    : launch_(std::move(launch)), hooks_(std::move(hooks)), release_after_(release_after) {}

WindowProcess::~WindowProcess() {
    // The timer holds a bare pointer to this object, so it must not outlive it.
    disarm_release();
    // Closing the link is the window process's sign to leave.
    current_.reset();
}

void WindowProcess::show() {
    disarm_release();
    // A child whose link has closed can stay current until the reset posted by on_link_closed
    // runs. In that gap a new process is started instead of sending Present to a dead link.
    if (current_ && current_->link->is_open()) {
        current_->link->send({FrameKind::Present, 0, {}});
        return;
    }
    start();
}

void WindowProcess::start() {
    int ends[2];
    // Close-on-exec keeps ends[0] out of the window process: a copy held there would keep the
    // stream from ending when the app closes its own.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Error("Could not open a link to the window process.");
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    for (const auto& [name, value] : launch_.environment) {
        if (value)
            g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value->c_str(), TRUE);
        else
            g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
    }
    // The launcher owns the window's end from here and closes it in this process.
    g_subprocess_launcher_take_fd(launcher.get(), ends[1], kLinkDescriptor);
    // The window ends with the app even when the app dies without closing the
    // link, or while a window stuck in its loop never reads the link's end.
    g_subprocess_launcher_set_child_setup(
        launcher.get(), [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);

    std::vector<const char*> argv{launch_.program.c_str()};
    for (const std::string& argument : launch_.arguments) argv.push_back(argument.c_str());
    // The mode at launch travels as an argument; later changes follow as BackgroundMode frames.
    argv.push_back(background_mode_ ? "--background-mode=1" : "--background-mode=0");
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error);
    // Dropping the launcher closes this process's copy of ends[1]. While that stayed open, the
    // window's exit would not end the stream on ends[0].
    launcher.reset();
    if (!process) {
        ::close(ends[0]);
        std::string reason = error ? error->message : "unknown failure";
        g_clear_error(&error);
        throw Error("Could not start the window (" + launch_.program.string() + "): " + reason);
    }
    auto child = std::make_shared<Child>();
    child->process = GObjectPtr<GSubprocess>(process);
    const char* identifier = g_subprocess_get_identifier(process);
    // The identifier is the pid as text, and null once the process has been reaped; the pid is
    // then 0.
    child->pid = identifier ? static_cast<pid_t>(std::atoi(identifier)) : 0;
    // The pending wait keeps the process object alive by itself, so the exit is logged even after
    // the Child is gone.
    g_subprocess_wait_async(process, nullptr, note_exit, nullptr);
    // The child owns the link and the link owns these callbacks, so a shared pointer in them would
    // be a cycle that never frees either.
    std::weak_ptr<Child> weak = child;
    child->link = std::make_unique<FrameLink>(
        ends[0],
        [this, weak](Frame frame) {
            if (auto alive = weak.lock()) on_frame(alive, std::move(frame));
        },
        [this, weak] {
            if (auto alive = weak.lock()) on_link_closed(alive);
        });
    current_ = std::move(child);
    Log::host()->info("window process {} started", current_->pid);
}

void WindowProcess::on_frame(const std::shared_ptr<Child>& child, Frame frame) {
    switch (frame.kind) {
        case FrameKind::Call: {
            std::weak_ptr<Child> weak = child;
            // The hook gets a view into frame.payload, which ends with this function, so it must
            // copy what it needs later. The id is copied for the same reason: call 7 is answered
            // by an Answer or a Failure with id 7, or by nothing if the child has gone meanwhile.
            hooks_.call(frame.payload, [weak, id = frame.id](BridgeOutcome outcome) {
                auto alive = weak.lock();
                if (!alive || !alive->link->is_open()) return;
                if (outcome.succeeded)
                    alive->link->send({FrameKind::Answer, id, std::move(outcome.json)});
                else
                    alive->link->send({FrameKind::Failure, id, std::move(outcome.error)});
            });
            return;
        }
        case FrameKind::Activity:
            if (frame.payload == "shown") disarm_release();
            // Any payload other than "shown" is passed on as Focused.
            if (child == current_ && hooks_.activity)
                hooks_.activity(frame.payload == "shown" ? WindowActivity::Shown : WindowActivity::Focused);
            return;
        case FrameKind::Hidden:
            if (child == current_) arm_release();
            return;
        case FrameKind::Closed:
            if (hooks_.closed) hooks_.closed();
            return;
        case FrameKind::LogRecord:
            log_window_record(frame.payload);
            return;
        default:
            Log::host()->warn("the window process sent a message meant for the app's side; ignored");
    }
}

void WindowProcess::on_link_closed(const std::shared_ptr<Child>& child) {
    // A child that has been replaced or released must not stop the timer or clear the pointer of
    // its successor.
    if (child != current_) return;
    disarm_release();
    // Not from inside the link's own callback: the child's link goes with it.
    post_to_main([this, weak = std::weak_ptr<Child>(child)] {
        // By now show() may have started another child, or this object may be gone. The weak
        // pointer is tried first, so current_ is read only while the child still lives.
        if (auto alive = weak.lock(); alive && alive == current_) current_.reset();
    });
}

void WindowProcess::send_event(std::string_view event, const Json& payload) {
    if (!current_ || !current_->link->is_open()) return;
    Json message{{"event", event}, {"payload", payload}};
    // Text that is not valid UTF-8 gets replacement characters; the default handler would throw
    // instead.
    current_->link->send({FrameKind::Event, 0, message.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

void WindowProcess::set_background_mode(bool enabled) {
    // Stored even when no window runs, since start() reads it for the next one.
    background_mode_ = enabled;
    if (current_ && current_->link->is_open())
        current_->link->send({FrameKind::BackgroundMode, 0, enabled ? "1" : "0"});
}

void WindowProcess::arm_release() {
    // A second Hidden frame restarts the countdown rather than adding a second timer.
    disarm_release();
    if (!release_after_) return;
    release_timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(release_after_->count()),
        [](gpointer self) -> gboolean {
            auto* windows = static_cast<WindowProcess*>(self);
            // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; otherwise
            // disarm_release() would later remove an id that is no longer its own.
            windows->release_timer_ = 0;
            windows->release();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void WindowProcess::disarm_release() {
    if (release_timer_) g_source_remove(release_timer_);
    release_timer_ = 0;
}

void WindowProcess::release() {
    if (!current_) return;
    // Only the timer leads here, and it is armed only when release_after_ has a value. A setting
    // of 90500 ms is logged as 90.5 s.
    Log::host()->info("the window has been hidden for {} s; ending its process", release_after_->count() / 1000.0);
    // The order matters: the frame must be flushed before the reset destroys the link with its
    // queue, and the deadline needs the process while the Child still holds it. If the link is
    // already broken, the deadline still applies.
    current_->link->send({FrameKind::Release, 0, {}});
    current_->link->flush();
    end_by_deadline(*current_);
    current_.reset();
}

// Touches nothing of the WindowProcess, so the timer may fire after that object is gone.
void WindowProcess::end_by_deadline(Child& child) {
    // The timer holds its own reference: the process object outlives the Child.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kEndDeadlineMs,
        [](gpointer data) -> gboolean {
            auto* process = G_SUBPROCESS(data);
            // A reaped process has no identifier any more (and its pid may be reused).
            if (g_subprocess_get_identifier(process) != nullptr) {
                Log::host()->warn("the window process did not end when asked; ending it");
                // On Unix this sends SIGKILL, which a stuck loop cannot hold off.
                g_subprocess_force_exit(process);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(child.process.get()), g_object_unref);
}

}  // namespace quorvane::host
