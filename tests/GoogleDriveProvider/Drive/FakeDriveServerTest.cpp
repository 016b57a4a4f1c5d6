// The fake Drive server itself: it must keep up with the connections the suites open at once,
// or a request waits for an idle kept-alive connection to time out and a test passes slowly
// (or a stall-based test waits for the wrong reason).
#include "tests/support/FakeDriveServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tw::test;

namespace {

/// A plain client connection that sends one kept-alive request and reads what comes back.
class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    bool send() {
        const std::string request = "GET /drive/v3/about HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: keep-alive\r\n\r\n";
        return connected_ &&
               ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    }
    /// Reads what is there (the socket is ready); false once the server has closed it.
    bool read() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received_.append(buffer, size_t(n));
        return true;
    }
    /// The status line of the answer, once it has come.
    std::string statusLine() const {
        const size_t end = received_.find("\r\n");
        return end == std::string::npos ? std::string() : received_.substr(0, end);
    }

private:
    int fd_;
    bool connected_ = false;
    std::string received_;
};

TEST(FakeDriveServer, ServesAsManyKeptAliveConnectionsAsTheSuitesOpen) {
    FakeDriveServer server;
    // Every connection asks at once and stays open and idle after its answer, holding a
    // worker, as the HTTP client's pool of reused connections does. With fewer workers than
    // connections, the ones left over are answered only after an idle one has been closed at
    // its keep-alive time-out: so every connection must be answered while all are still open.
    // The time this takes is no measure (a busy machine, a sanitizer): the wait has a generous
    // ceiling, and what is checked is the order of events.
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < FakeDriveServer::concurrentConnections; ++i) {
        connections.push_back(std::make_unique<Connection>(server.port()));
        ASSERT_TRUE(connections.back()->send()) << "connection " << i + 1;
    }
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    size_t answered = 0;
    while (answered < connections.size()) {
        std::vector<pollfd> watched;
        for (const auto& connection : connections)
            watched.push_back(pollfd{connection->fd(), POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            ceiling - std::chrono::steady_clock::now());
        ASSERT_GT(left.count(), 0) << answered << " of " << connections.size() << " answered";
        ASSERT_GE(::poll(watched.data(), nfds_t(watched.size()), int(left.count())), 0);
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            ASSERT_TRUE(connections[i]->read())
                << "connection " << i + 1 << " was closed while " << connections.size() - answered
                << " were still waiting for their answers";
        }
        answered = 0;
        for (const auto& connection : connections)
            answered += connection->statusLine().empty() ? 0 : 1;
    }
    for (size_t i = 0; i < connections.size(); ++i)
        EXPECT_EQ(connections[i]->statusLine().rfind("HTTP/1.1 ", 0), 0u)
            << "connection " << i + 1 << ": " << connections[i]->statusLine();
}

} // namespace
