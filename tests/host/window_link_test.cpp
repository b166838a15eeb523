/*
 * Tests the framed stream between the app and a window, first the parser alone, then whole links
 * over a socket pair. encode_frame makes bytes of a frame, and FrameReader::feed gives back the
 * frames completed so far, keeping an unfinished rest for the next call. FrameLink does this on a
 * socket from the main context, so frames and the end of the link reach the callbacks while
 * run_until turns it.
 */
#include "host/window_link.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/util/error.hpp"

namespace quorvane::host {
namespace {

TEST(FrameReaderTest, CutsFramesHoweverTheBytesArrive) {
    // Covers an empty payload, one that spans many chunks and the largest 32-bit id.
    std::vector<Frame> sent{{FrameKind::Call, 7, R"({"name":"getBoard"})"},
                            {FrameKind::Answer, 7, std::string(70000, 'x')},
                            {FrameKind::Present, 0, {}},
                            {FrameKind::Failure, 4294967295u, "No such pull request."}};
    std::string stream;
    for (const Frame& frame : sent) stream += encode_frame(frame);
    // A frame's header is nine bytes, so chunks of 8 end one byte short of the first header and
    // chunks of 9 end exactly on it. The last size feeds everything at once.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{8}, std::size_t{9}, std::size_t{4096}, stream.size()}) {
        FrameReader reader;
        std::vector<Frame> received;
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk)
            for (Frame& frame : reader.feed(std::string_view(stream).substr(offset, chunk)))
                received.push_back(std::move(frame));
        EXPECT_EQ(received, sent) << "chunks of " << chunk;
    }
}

TEST(FrameReaderTest, RefusesWhatIsNotALinkStream) {
    // Each case is a bare header: four bytes of length, high byte first, one of kind, four of id.
    // The explicit 9 keeps the zero bytes, at which a plain literal would be cut. No payload
    // follows, so the header alone must be refused.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a length beyond any answer", std::string("\x7f\xff\xff\xff\x10\0\0\0\0", 9)},
        {"an unknown kind", std::string("\0\0\0\0\x63\0\0\0\0", 9)},
        {"kind zero", std::string("\0\0\0\0\0\0\0\0\0", 9)},
    };
    for (const Case& c : cases) {
        FrameReader reader;
        EXPECT_THROW(reader.feed(c.bytes), Error) << c.what;
    }
}

// Runs the default main context until done() or a generous bound of iterations.
template <typename Done>
void run_until(Done done) {
    for (int round = 0; round < 100000 && !done(); ++round) g_main_context_iteration(nullptr, TRUE);
}

TEST(FrameLinkTest, CarriesFramesBothWaysWithoutBlockingOnLargeOnes) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::vector<Frame> at_app;
    std::vector<Frame> at_window;
    int app_closed = 0;
    FrameLink app(
        ends[0], [&](Frame frame) { at_app.push_back(std::move(frame)); }, [&] { ++app_closed; });
    // Held by pointer so the test can destroy it midway, which is how the app comes to see the
    // end.
    auto window = std::make_unique<FrameLink>(
        ends[1], [&](Frame frame) { at_window.push_back(std::move(frame)); }, [] {});

    // Far more than a socket buffer holds: send() queues, the loop writes.
    std::string diff(8 << 20, 'd');
    window->send({FrameKind::Call, 1, R"({"name":"getDiff"})"});
    // Both links live on this thread, so a send that waited for the reader would never return.
    app.send({FrameKind::Answer, 1, diff});
    app.send({FrameKind::Event, 0, R"({"event":"board-changed","payload":null})"});
    run_until([&] { return at_window.size() == 2 && !at_app.empty(); });
    ASSERT_EQ(at_app.size(), 1u);
    EXPECT_EQ(at_app[0].payload, R"({"name":"getDiff"})");
    ASSERT_EQ(at_window.size(), 2u);
    EXPECT_EQ(at_window[0].payload.size(), diff.size());
    EXPECT_EQ(at_window[0].payload, diff);
    EXPECT_EQ(at_window[1].kind, FrameKind::Event);

    // The window's last words reach the app before its end is seen.
    window->send({FrameKind::Closed, 0, {}});
    // Comes before the reset, because send() may leave the frame queued and the main context does
    // not run in between.
    EXPECT_TRUE(window->flush());
    window.reset();
    run_until([&] { return app_closed > 0; });
    EXPECT_EQ(at_app.back().kind, FrameKind::Closed);
    EXPECT_EQ(app_closed, 1);
    EXPECT_FALSE(app.is_open());
    app.send({FrameKind::Present, 0, {}});  // after the end: nothing, no failure
    EXPECT_EQ(app_closed, 1);
}

TEST(FrameLinkTest, AGarbledStreamEndsTheLink) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    int frames = 0;
    int closed = 0;
    FrameLink app(
        ends[0], [&](Frame) { ++frames; }, [&] { ++closed; });
    // A complete frame, 9 bytes of header and the 2 of payload its length announces, so the link
    // ends over the unknown kind 0x63 and not for want of bytes.
    std::string garbage("\0\0\0\x02\x63\0\0\0\0ab", 11);
    ASSERT_EQ(::write(ends[1], garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    run_until([&] { return closed > 0; });
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(frames, 0);
    ::close(ends[1]);
}

}  // namespace
}  // namespace quorvane::host
