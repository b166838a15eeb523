/*
 * Carries numbered messages between the two processes over a socket. encode_frame puts a header
 * before each payload, and FrameReader cuts the incoming byte stream back into frames. FrameLink
 * writes at once what the socket takes and leaves the rest to a write source on the main loop.
 * Broken sockets and malformed input both end in close_link. Nothing is locked, so a link belongs
 * to the main loop's thread.
 */
#include "host/window_link.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/util/error.hpp"
#include "host/logging.hpp"

namespace quorvane::host {
namespace {

// Four bytes of payload length, one of kind, four of id, with the highest byte first: a one-byte
// payload makes a frame of ten bytes.
constexpr std::size_t kHeaderBytes = 9;

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index) value = (value << 8) | static_cast<unsigned char>(bytes[index]);
    return value;
}

// A kind outside these ranges makes feed throw, which ends the link, so a new FrameKind has to be
// admitted here too.
bool is_known_kind(std::uint8_t kind) {
    return (kind >= 1 && kind <= 5) || (kind >= 16 && kind <= 21);
}

}  // namespace

std::string encode_frame(const Frame& frame) {
    if (frame.payload.size() > kMaxFramePayload) throw Error("A message to the window is too large to send.");
    std::string out;
    out.reserve(kHeaderBytes + frame.payload.size());
    put_u32(out, static_cast<std::uint32_t>(frame.payload.size()));
    out.push_back(static_cast<char>(frame.kind));
    put_u32(out, frame.id);
    out += frame.payload;
    return out;
}

// Keeps an incomplete frame for the next call. If 25 bytes arrive, a frame of 15 and the first 10
// of a 13-byte one, the first is returned, offset stops at 15 and the 10 bytes stay in buffer_.
std::vector<Frame> FrameReader::feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<Frame> frames;
    std::size_t offset = 0;
    while (buffer_.size() - offset >= kHeaderBytes) {
        std::string_view header(buffer_.data() + offset, kHeaderBytes);
        std::size_t length = get_u32(header);
        auto kind = static_cast<std::uint8_t>(header[4]);
        // Checked from the header alone, so a bad length is refused before its payload piles up in
        // the buffer.
        if (length > kMaxFramePayload) throw Error("The window link sent a message longer than any answer.");
        if (!is_known_kind(kind)) throw Error("The window link sent a message of an unknown kind.");
        if (buffer_.size() - offset - kHeaderBytes < length) break;
        frames.push_back(
            {static_cast<FrameKind>(kind), get_u32(header.substr(5)), buffer_.substr(offset + kHeaderBytes, length)});
        offset += kHeaderBytes + length;
    }
    buffer_.erase(0, offset);
    return frames;
}

FrameLink::FrameLink(int fd, OnFrame on_frame, OnClosed on_closed)
    : fd_(fd), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Programs this process starts must not inherit the descriptor: their copy would keep the
    // socket open after this end closes it.
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    read_source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 reinterpret_cast<GUnixFDSourceFunc>(&FrameLink::on_readable), this);
}

FrameLink::~FrameLink() {
    if (read_source_) g_source_remove(read_source_);
    if (write_source_) g_source_remove(write_source_);
    if (fd_ >= 0) ::close(fd_);
}

void FrameLink::send(const Frame& frame) {
    if (fd_ < 0) return;
    outgoing_.push_back(encode_frame(frame));
    if (write_source_) return;
    if (!write_some()) {
        close_link();
        return;
    }
    if (!outgoing_.empty())
        write_source_ =
            g_unix_fd_add(fd_, G_IO_OUT, reinterpret_cast<GUnixFDSourceFunc>(&FrameLink::on_writable), this);
}

// Returns true also when the socket is full, so callers must look at outgoing_. If 60 bytes of a
// 100-byte frame are taken, written_of_front_ is 60 and the next call goes on from there.
bool FrameLink::write_some() {
    while (!outgoing_.empty()) {
        const std::string& front = outgoing_.front();
        // MSG_NOSIGNAL turns writing to a closed peer into an error instead of a SIGPIPE, which
        // would end the process.
        ssize_t wrote = ::send(fd_, front.data() + written_of_front_, front.size() - written_of_front_, MSG_NOSIGNAL);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        written_of_front_ += static_cast<std::size_t>(wrote);
        if (written_of_front_ == front.size()) {
            outgoing_.pop_front();
            written_of_front_ = 0;
        }
    }
    return true;
}

// Blocks, waiting up to a second at a time for room; a timeout returns false with the link open
// and the rest still queued.
bool FrameLink::flush() {
    while (fd_ >= 0 && !outgoing_.empty()) {
        if (!write_some()) {
            close_link();
            return false;
        }
        if (outgoing_.empty()) break;
        pollfd waiting{fd_, POLLOUT, 0};
        if (::poll(&waiting, 1, 1000) <= 0) return false;
    }
    return fd_ >= 0;
}

int FrameLink::on_writable(int, unsigned, void* self) {
    auto* link = static_cast<FrameLink*>(self);
    if (!link->write_some()) {
        // Cleared first, so close_link does not remove the source that G_SOURCE_REMOVE is about to
        // end.
        link->write_source_ = 0;
        link->close_link();
        return G_SOURCE_REMOVE;
    }
    if (!link->outgoing_.empty()) return G_SOURCE_CONTINUE;
    link->write_source_ = 0;
    return G_SOURCE_REMOVE;
}

int FrameLink::on_readable(int, unsigned, void* self) {
    auto* link = static_cast<FrameLink*>(self);
    std::array<char, 65536> chunk{};
    // A bounded number of reads per wake, so a flood of answers never
    // starves the rest of the loop.
    for (int round = 0; round < 64; ++round) {
        ssize_t got = ::recv(link->fd_, chunk.data(), chunk.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (got <= 0) {
            link->read_source_ = 0;
            link->close_link();
            return G_SOURCE_REMOVE;
        }
        std::vector<Frame> frames;
        try {
            frames = link->reader_.feed({chunk.data(), static_cast<std::size_t>(got)});
        } catch (const std::exception& failure) {
            Log::host()->error("ending the window link: {}", failure.what());
            link->read_source_ = 0;
            link->close_link();
            return G_SOURCE_REMOVE;
        }
        for (Frame& frame : frames) {
            link->on_frame_(std::move(frame));
            // A frame's handler may have closed the link (a release).
            if (link->fd_ < 0) return G_SOURCE_REMOVE;
        }
    }
    return G_SOURCE_CONTINUE;
}

// A second call returns at once, so on_closed_ runs only once. It runs last, when fd_ is already
// -1 and a send from inside it is simply dropped.
void FrameLink::close_link() {
    if (fd_ < 0) return;
    if (read_source_) g_source_remove(read_source_);
    if (write_source_) g_source_remove(write_source_);
    read_source_ = write_source_ = 0;
    ::close(fd_);
    fd_ = -1;
    outgoing_.clear();
    if (on_closed_) on_closed_();
}

}  // namespace quorvane::host
