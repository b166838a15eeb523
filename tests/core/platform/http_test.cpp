/*
 * Checks how the curl-backed client applies a response size cap, using real loopback sockets. Each
 * case starts a one-shot server on its own thread, points a request at the port the kernel gave
 * it, and compares the failure kind, status and body with the table. The server's destructor joins
 * its thread, so a case ends only after the client has closed its connection or one of the
 * server's waits has run out.
 */
#include "core/platform/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace quorvane::platform {
namespace {

// Answers one connection on 127.0.0.1 with `head` and then `body_bytes` of
// body, then holds the connection open until the client closes it (or five
// seconds pass), as a server that declared more than it sends would.
class OneAnswerServer {
public:
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back. Listening starts before the thread does, so a client may connect as soon as the
    // constructor returns, even if accept has not run yet.
    OneAnswerServer(std::string head, std::size_t body_bytes) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, head = std::move(head), body_bytes] { serve(head, body_bytes); });
    }
    ~OneAnswerServer() {
        // The join comes first because serve still polls and accepts on listener_, which must stay
        // open until then.
        thread_.join();
        close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

private:
    void serve(const std::string& head, std::size_t body_bytes) {
        pollfd waiting{listener_, POLLIN, 0};
        // Bounds the wait, so that the join returns even when no client ever connects.
        if (poll(&waiting, 1, 5000) != 1) return;
        int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        send_all(connection, head);
        const std::string chunk(64 * 1024, 'x');
        // The last chunk is cut to what remains: 16 bytes go out as one short chunk, 3 MiB as 48
        // full ones.
        for (std::size_t sent = 0; sent < body_bytes; sent += chunk.size())
            if (!send_all(connection, chunk.substr(0, std::min(chunk.size(), body_bytes - sent)))) break;
        // Until the client gives up on the rest.
        pollfd open_connection{connection, POLLIN, 0};
        while (poll(&open_connection, 1, 5000) == 1 && recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
        close(connection);
    }
    static bool send_all(int connection, const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            // A client that hangs up in mid-body would otherwise raise SIGPIPE and end the test
            // program. A send may also take only part of the bytes, hence the loop.
            ssize_t wrote = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) return false;
            sent += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(CurlHttpClient, RefusesAnAnswerLargerThanTheCapWithoutReadingIt) {
    struct Case {
        const char* name;
        std::string head;
        std::size_t body_bytes;
        HttpFailure expected;
    };
    const Case cases[] = {
        // Refused on the header alone: waiting for the gigabyte would end in the time-out instead.
        {"a declared gigabyte", "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", 16, HttpFailure::TooLarge},
        {"a body that declares nothing and runs past the cap", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 3u << 20,
         HttpFailure::TooLarge},
        {"a declared size at the cap", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n",
         1u << 20, HttpFailure::None},
    };
    CurlHttpClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneAnswerServer server(c.head, c.body_bytes);
        HttpRequest request;
        request.url = server.url();
        // Shorter than the server's five-second hold, so a client that waits for missing bytes
        // reaches its own time-out first.
        request.timeout = Milliseconds(4000);
        // 1048576 bytes, the very size the last case declares, so the limit is inclusive.
        request.max_response_bytes = 1u << 20;
        HttpResponse response = client.send(request);
        EXPECT_EQ(response.failure_kind, c.expected) << response.failure;
        if (c.expected == HttpFailure::TooLarge) {
            // The server did answer 200 here, but a refused answer must show neither that status
            // nor a partial body.
            EXPECT_EQ(response.status, 0);
            EXPECT_TRUE(response.body.empty());
        } else {
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body.size(), 1u << 20);
        }
    }
}

}  // namespace
}  // namespace quorvane::platform
