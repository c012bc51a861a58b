#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace tobrel::test {

// A P-256 key and a self-signed certificate for IPs 127.0.0.1 and ::1 and DNS localhost, made when
// the object is made. For clients to trust it, the PEM certificate lies in a temporary file (for
// SSL_CERT_FILE or a CA-file option) and in a temporary directory under its subject-hash name
// (for SSL_CERT_DIR or a CA-directory option); both are removed with the object.
class TestCertificate {
  public:
    TestCertificate();  // throws std::runtime_error
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::string& certificatePath() const { return path; }
    const std::string& certificateDirectory() const { return directory; }

    struct Material;  // the OpenSSL objects, for the server
    const Material& material() const { return *openssl; }

  private:
    std::unique_ptr<Material> openssl;
    std::string path;
    std::string directory;
};

// How the server answers one request target. The defaults give "200 OK" with an empty body.
struct TestReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Nothing is sent for this long after the request has been read.
    std::chrono::milliseconds delayBeforeHeaders{0};
    // The body goes out in pieces of `trickleBytes` with `trickleEvery` before each piece after
    // the first; 0 sends it in one piece.
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds trickleEvery{0};
    // After this many body bytes, nothing for `stallFor`, then the rest.
    std::optional<std::size_t> stallAfterBytes;
    std::chrono::milliseconds stallFor{0};
    // After this many body bytes, the TCP connection is reset: no TLS close, an RST.
    std::optional<std::size_t> resetAfterBytes;
    // Without a Content-Length the body ends when the server closes the connection.
    bool sendContentLength = true;

    static TestReply ok(std::string body);
    static TestReply redirect(int status, std::string location);
};

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::size_t connection = 0;                                // index into connections()
    bool overTls = false;
    bool overIpv6 = false;  // came in on ::1

    // The value of the first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

struct ConnectionRecord {
    bool overTls = false;
    bool handshakeDone = false;
    bool tlsResumed = false;  // the client resumed an earlier TLS session
};

// An HTTP/1.1 server on 127.0.0.1 with two listeners on free ports: one speaking TLS with the
// given certificate and one in plain text, so that redirects to http can be offered. With
// `bothFamilies` the TLS one also listens on ::1, on the same port, so that a client given
// https://localhost:PORT/ reaches it over either family. Each connection has a thread of its
// own; keep-alive is honoured. Unknown targets answer 404. Replies are scripted per request
// target (path and query, exactly as the request line has it), and may differ by the client's
// address family.
class TlsTestServer {
  public:
    enum class Listen { ipv4, bothFamilies };
    explicit TlsTestServer(const TestCertificate& certificate,
                           Listen listen = Listen::ipv4);  // throws std::runtime_error
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    void route(const std::string& target, TestReply reply);
    // For clients that came in on ::1 (`ipv6`) or on 127.0.0.1 only; before the route above.
    void routeByFamily(bool ipv6, const std::string& target, TestReply reply);

    std::uint16_t port() const { return tlsPort; }
    std::uint16_t plainPort() const { return httpPort; }
    std::string url(std::string_view target) const;           // https://127.0.0.1:port/...
    std::string localhostUrl(std::string_view target) const;  // https://localhost:port/...
    std::string plainUrl(std::string_view target) const;      // http://127.0.0.1:plainPort/...

    std::vector<ReceivedRequest> requests() const;
    std::vector<ConnectionRecord> connections() const;  // in the order they were accepted
    std::size_t openConnections() const;

    // Waits until no connection is open and every connection's thread has ended; false when that
    // has not happened within `timeout`.
    bool waitUntilAllClosed(std::chrono::milliseconds timeout);

  private:
    struct Connection;
    class Io;

    void acceptLoop(int listener, bool tls, bool ipv6);
    void serve(const std::shared_ptr<Connection>& connection);
    bool answer(Io& io, Connection& connection, const TestReply& reply, bool& keepAlive);
    bool pause(std::chrono::milliseconds duration);
    TestReply replyFor(const std::string& target, bool ipv6) const;

    ssl_ctx_st* context = nullptr;
    int tlsListener = -1;
    int tls6Listener = -1;
    int httpListener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::uint16_t tlsPort = 0;
    std::uint16_t httpPort = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, TestReply> replies;
    std::map<std::pair<bool, std::string>, TestReply> familyReplies;
    std::vector<ReceivedRequest> received;
    std::vector<ConnectionRecord> records;
    std::vector<std::shared_ptr<Connection>> live;
    std::vector<std::thread> connectionThreads;
    std::size_t open = 0;

    std::thread tlsAcceptor;
    std::thread tls6Acceptor;
    std::thread httpAcceptor;
};

}  // namespace tobrel::test
