#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::host {

// What the app process and its window process say to each other. The window
// process holds the web view and nothing else: every call of the page is
// answered by the app process, which also owns the tray and the background
// cycle, so the window can end while the app keeps working.
enum class FrameKind : std::uint8_t {
    // window → app
    Call = 1,       // id, the page's message as JSON text
    Activity = 2,   // "shown" or "focused"
    Hidden = 3,     // the window was closed to the tray
    Closed = 4,     // the window was closed for good: the app quits
    LogRecord = 5,  // one byte level (spdlog's numbering), then the text
    // app → window
    Answer = 16,          // id, the result as JSON text
    Failure = 17,         // id, the error sentence
    Event = 18,           // {"event": name, "payload": any} as JSON text
    Present = 19,         // show, raise and focus the window
    Release = 20,         // end the window process now
    BackgroundMode = 21,  // "1": a close hides the window, "0": it quits
};

struct Frame {
    FrameKind kind = FrameKind::Call;
    std::uint32_t id = 0;
    std::string payload;

    bool operator==(const Frame&) const = default;
};

// No answer is anywhere near this; a length beyond it means the stream is
// not ours or is broken, and the link ends rather than allocate it.
inline constexpr std::size_t kMaxFramePayload = std::size_t{1} << 30;

// Wire form: payload length (4 bytes, big-endian), kind (1 byte), id
// (4 bytes, big-endian), payload.
std::string encode_frame(const Frame& frame);

// Cuts a byte stream into frames, however the bytes arrive.
class FrameReader {
public:
    // Appends bytes; returns the frames now complete, in order. Throws Error
    // on a payload longer than kMaxFramePayload or an unknown kind.
    std::vector<Frame> feed(std::string_view bytes);

private:
    std::string buffer_;
};

// Frames both ways over one connected stream socket, on the default main
// context: reads as they arrive, writes without blocking the loop (what the
// peer does not take yet waits in order). Main thread only.
class FrameLink {
public:
    using OnFrame = std::function<void(Frame)>;
    using OnClosed = std::function<void()>;

    // Takes ownership of fd (made non-blocking and close-on-exec). on_closed
    // runs once, when the peer ends the stream or the stream breaks; no frame
    // arrives after it. Neither callback may destroy the link (post that).
    FrameLink(int fd, OnFrame on_frame, OnClosed on_closed);
    ~FrameLink();
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    // Queues the frame; does nothing once the link is closed.
    void send(const Frame& frame);
    // Writes what is queued, waiting for the peer if it must; for the last
    // frames before the process ends. False when the link broke first.
    bool flush();
    bool is_open() const { return fd_ >= 0; }

private:
    static int on_readable(int fd, unsigned condition, void* self);
    static int on_writable(int fd, unsigned condition, void* self);
    // Writes until the socket is full; false when the stream broke.
    bool write_some();
    void close_link();

    int fd_ = -1;
    OnFrame on_frame_;
    OnClosed on_closed_;
    FrameReader reader_;
    std::deque<std::string> outgoing_;
    std::size_t written_of_front_ = 0;
    unsigned read_source_ = 0;
    unsigned write_source_ = 0;
};

}  // namespace quorvane::host
