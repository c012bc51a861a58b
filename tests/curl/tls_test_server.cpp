/*
 * Runs a scripted HTTP/1.1 server on two loopback ports, one with TLS and one without, and makes
 * the self-signed certificate it presents. Two acceptor threads hand each socket to a thread of
 * its own, where serve reads request heads, looks up the reply by target, records the request and
 * lets answer send it. One mutex guards the routes, the records, the thread list and the count of
 * open connections. The condition variable beside it announces requests, closings and the stop.
 * Scripted delays wait on it too, which lets the destructor cut them short.
 */
#include "tests/curl/tls_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tobrel::test {

namespace {

// Reports the oldest entry in the calling thread's OpenSSL error queue and removes it. Failed
// system calls leave nothing there, so those places build their message from errno.
[[noreturn]] void fail(const std::string& what) {
    char detail[256] = {};
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    throw std::runtime_error("test server: " + what + ": " + detail);
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

// A peer that goes away makes writes raise SIGPIPE in the writing thread. Blocking it in the
// server's own threads turns that into an EPIPE error without touching the process's handlers.
void blockSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // Adds to the thread's mask and leaves other blocked signals as they were.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Needs the public key to be set already when the value is "hash", because that identifier is
// computed from the key.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Subject and issuer are the same object, as the certificate signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "certificate extension");
    // Stores a copy, so the extension made here is still ours to free. The -1 appends it at the
    // end.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// An unlisted status still gets a word, so that the status line keeps its three parts.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because the three-iterator std::equal would otherwise read past a
    // shorter b. Only ASCII letters are folded, whatever the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    // Nothing but blanks, or nothing at all: without this the substr below would start at npos and
    // throw.
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Returns a socket that is already listening, so a client can connect before the acceptor thread
// first runs; the kernel queues it.
int listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("test server: socket: " + std::string(std::strerror(errno)));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, so servers in parallel test processes do not
    // collide. getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Copied before close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("test server: listen: " + reason);
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// --- TestCertificate

struct TestCertificate::Material {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;

    // Both free functions accept null, so a half-built certificate is released as well.
    ~Material() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// The holder is a finished member before the body starts, so when a step below throws, its
// destructor still frees the key and the certificate.
TestCertificate::TestCertificate() : openssl(std::make_unique<Material>()) {
    openssl->key = EVP_EC_gen("P-256");
    check(openssl->key != nullptr, "key generation");

    X509* certificate = X509_new();
    check(certificate != nullptr, "X509_new");
    // Handed over at once, so that the checks below can throw without leaking it.
    openssl->certificate = certificate;
    // Extensions exist only in version 3 certificates.
    X509_set_version(certificate, X509_VERSION_3);

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;  // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // Writes into the certificate's own serial field, so only the big number has to be freed.
    check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)), "serial");
    BN_free(number);

    // Valid from an hour ago, so a clock that is set back a little does not make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 2 * 24 * 3600);
    X509_set_pubkey(certificate, openssl->key);
    // Points into the certificate, so the entries are added in place and nothing is freed here.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tobrel test run"), -1, -1,
                               0);
    // Copies the subject, so it has to come after both entries. An equal issuer and subject mark
    // the certificate as self-signed.
    X509_set_issuer_name(certificate, name);
    addExtension(certificate, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate, NID_ext_key_usage, "serverAuth");
    addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(certificate, NID_subject_key_identifier, "hash");
    // Must stay the last change to the certificate, since the signature covers all that is set
    // above. The call returns the signature's length, hence the test for more than 0.
    check(X509_sign(certificate, openssl->key, EVP_sha256()) > 0, "signing");

    BIO* memory = BIO_new(BIO_s_mem());
    check(memory && PEM_write_bio_X509(memory, certificate) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    // The data belongs to the memory BIO, so it is copied before the BIO is freed.
    const std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(memory);

    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    std::string pattern = temporary / "tobrel-cert-XXXXXX.pem";
    // The 4 is the length of ".pem", the part after the placeholders. The call overwrites the X's
    // in place, so the pattern holds the real name afterwards.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
        throw std::runtime_error("test server: temporary file: " +
                                 std::string(std::strerror(errno)));
    }
    path = pattern;
    // A short write counts as a failure, since half a PEM file would be useless.
    const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    ::close(fd);

    std::string directoryPattern = temporary / "tobrel-certs-XXXXXX";
    // After a failed write the directory is not even created, so only the file has to be removed.
    if (!written || !::mkdtemp(directoryPattern.data())) {
        // A constructor that throws gets no destructor call, so the files made so far are removed
        // by hand here and below.
        std::filesystem::remove(path);
        throw std::runtime_error("test server: could not write the certificate");
    }
    directory = directoryPattern;
    char hashed[16];
    // OpenSSL finds a certificate in a directory by its file name: eight hex digits of the
    // subject's hash and a running number. With the ending that makes 11 characters, which fit the
    // 16.
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(certificate));
    std::error_code copyError;
    std::filesystem::copy_file(path, std::filesystem::path(directory) / hashed, copyError);
    if (copyError) {
        std::filesystem::remove(path);
        std::filesystem::remove_all(directory);
        throw std::runtime_error("test server: " + copyError.message());
    }
}

TestCertificate::~TestCertificate() {
    // The overloads with an error code do not throw on a file that is already gone.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove_all(directory, ignored);
}

// --- TestReply, ReceivedRequest

TestReply TestReply::ok(std::string body) {
    TestReply reply;
    reply.body = std::move(body);
    return reply;
}

// The location is sent as given, so a path stays relative to the server that was asked, and a full
// URL can lead to the other listener.
TestReply TestReply::redirect(int status, std::string location) {
    TestReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    reply.body = "moved";
    return reply;
}

// Gives the first match when a header is repeated. A header sent with an empty value gives an
// empty string, not nullopt.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// --- TlsTestServer

struct TlsTestServer::Connection {
    Connection(int socket, bool overTls, std::size_t number)
        : fd(socket), tls(overTls), index(number) {}

    // From the destructor: wakes a thread blocked on the socket.
    void shutdownSocket() {
        // Held with the check on fd, so that shutdown cannot hit a descriptor number that was
        // closed and given to another socket in the meantime.
        std::lock_guard lock(mutex);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    // With `reset`, the kernel drops unsent data and answers with an RST.
    void closeSocket(bool reset) {
        std::lock_guard lock(mutex);
        // Makes a second call harmless: after a scripted reset, serve still comes by to close the
        // socket.
        if (fd < 0) {
            return;
        }
        if (reset) {
            // Lingering switched on with a time of 0 seconds is what makes close send the RST.
            linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(fd);
        fd = -1;
    }

    std::mutex mutex;
    int fd;
    const bool tls;
    // Position of this connection in the server's records, and the number its requests carry.
    const std::size_t index;
};

// Gives TLS and plain sockets the same blocking read and write; a null session means plain. It
// owns neither the socket nor the session.
class TlsTestServer::Io {
  public:
    Io(int socket, SSL* session) : fd(socket), ssl(session) {}

    // Bytes read, or 0 at the end of the stream or on any error.
    std::size_t read(char* buffer, std::size_t size) {
        if (ssl) {
            std::size_t done = 0;
            return SSL_read_ex(ssl, buffer, size, &done) == 1 ? done : 0;
        }
        for (;;) {
            const ssize_t done = ::read(fd, buffer, size);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            return done > 0 ? static_cast<std::size_t>(done) : 0;
        }
    }

    // Returns true only when all the data has been handed over; a send may take just a part, so
    // the rest goes round again.
    bool write(std::string_view data) {
        while (!data.empty()) {
            std::size_t done = 0;
            if (ssl) {
                // Takes no flag against SIGPIPE, unlike send below, so it relies on the signal
                // being blocked in the serving thread.
                if (SSL_write_ex(ssl, data.data(), data.size(), &done) != 1) {
                    return false;
                }
            } else {
                const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    return false;
                }
                done = static_cast<std::size_t>(written);
            }
            data.remove_prefix(done);
        }
        return true;
    }

  private:
    int fd;
    SSL* ssl;
};

TlsTestServer::TlsTestServer(const TestCertificate& certificate) {
    context = SSL_CTX_new(TLS_server_method());
    check(context != nullptr, "SSL_CTX_new");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // The last call makes sure that the key belongs to the certificate, so a mismatch shows here
    // and not as failed handshakes later.
    check(SSL_CTX_use_certificate(context, certificate.material().certificate) == 1 &&
              SSL_CTX_use_PrivateKey(context, certificate.material().key) == 1 &&
              SSL_CTX_check_private_key(context) == 1,
          "server certificate");

    // Lets the destructor wake acceptors that are blocked in poll.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        SSL_CTX_free(context);
        throw std::runtime_error("test server: pipe: " + std::string(std::strerror(errno)));
    }
    wakeRead = pipe[0];
    wakeWrite = pipe[1];
    try {
        tlsListener = listenOnLoopback(tlsPort);
        httpListener = listenOnLoopback(httpPort);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so what was opened is closed
        // here.
        for (int fd : {tlsListener, httpListener, wakeRead, wakeWrite}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        SSL_CTX_free(context);
        throw;
    }
    // Started last, because the threads use the context, the pipe and the listeners without
    // further checks.
    tlsAcceptor = std::thread([this] { acceptLoop(tlsListener, true); });
    httpAcceptor = std::thread([this] { acceptLoop(httpListener, false); });
}

TlsTestServer::~TlsTestServer() {
    {
        std::lock_guard lock(mutex);
        // Set under the lock, so that a pause cannot test the flag, miss the change and then sleep
        // through the notification.
        stopping = true;
    }
    changed.notify_all();
    // The byte is not read by anyone, so the pipe stays readable and this one write wakes both
    // acceptors.
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, "x", 1);
    // Once both are joined no connection can be added, so the list walked below is complete.
    tlsAcceptor.join();
    httpAcceptor.join();

    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex);
        for (const auto& connection : live) {
            // Ends reads and writes that are blocked on the socket, without which the joins could
            // wait on an idle client.
            connection->shutdownSocket();
        }
        // Moved out so that the joins happen without the lock: each serve needs it to count itself
        // closed, and joining under it would deadlock.
        threads.swap(connectionThreads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int fd : {tlsListener, httpListener, wakeRead, wakeWrite}) {
        ::close(fd);
    }
    SSL_CTX_free(context);
}

// Replaces an earlier reply for the same target, also while the server is running. The target must
// match exactly, query included.
void TlsTestServer::route(const std::string& target, TestReply reply) {
    std::lock_guard lock(mutex);
    replies[target] = std::move(reply);
}

std::string TlsTestServer::url(std::string_view target) const {
    // Uses the numeric address, which needs no name lookup and is listed in the certificate.
    return "https://127.0.0.1:" + std::to_string(tlsPort) + std::string(target);
}

std::string TlsTestServer::plainUrl(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(httpPort) + std::string(target);
}

// A snapshot taken under the lock: requests that arrive later do not appear in it.
std::vector<ReceivedRequest> TlsTestServer::requests() const {
    std::lock_guard lock(mutex);
    return received;
}

std::vector<ConnectionRecord> TlsTestServer::connections() const {
    std::lock_guard lock(mutex);
    return records;
}

std::size_t TlsTestServer::openConnections() const {
    std::lock_guard lock(mutex);
    return open;
}

// With no connection open it succeeds at once, even if none was ever made. After a timeout nothing
// has been joined.
bool TlsTestServer::waitUntilAllClosed(std::chrono::milliseconds timeout) {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, timeout, [this] { return open == 0; })) {
            return false;
        }
        threads.swap(connectionThreads);
    }
    // Each of these has counted itself closed and is on its way out.
    for (std::thread& thread : threads) {
        thread.join();
    }
    return true;
}

// True when the whole time has passed, false when the server is stopping. Notifications for
// requests and closings only cause the flag to be tested again; the deadline stays the same.
bool TlsTestServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [this] { return stopping; });
}

// Gives a copy, so a route changed while a reply is being sent does not affect that reply.
TestReply TlsTestServer::replyFor(const std::string& target) const {
    std::lock_guard lock(mutex);
    if (const auto found = replies.find(target); found != replies.end()) {
        return found->second;
    }
    TestReply missing;
    missing.status = 404;
    missing.body = "no route for " + target;
    return missing;
}

void TlsTestServer::acceptLoop(int listener, bool tls) {
    blockSigpipe();
    for (;;) {
        pollfd watched[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listener, so that a stop wins over a client that is waiting.
        if (watched[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Small pieces of a trickle must leave when written, not when Nagle lets them.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        // Held to the end of the round, so that the record, the live list, the count and the
        // thread appear together to anyone who takes the lock.
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        // The size before the push is the index of the record added on the next line, so these two
        // must stay in this order.
        auto connection = std::make_shared<Connection>(fd, tls, records.size());
        records.push_back(ConnectionRecord{tls, false, false});
        live.push_back(connection);
        ++open;
        // The thread holds its own shared pointer, which keeps the connection alive for as long as
        // it is served.
        connectionThreads.emplace_back([this, connection] { serve(connection); });
    }
}

// Every path ends at the bottom, even after a failed handshake, because the open count has to go
// down once for each accepted socket.
void TlsTestServer::serve(const std::shared_ptr<Connection>& connection) {
    blockSigpipe();
    SSL* ssl = nullptr;
    bool gone = false;  // reset: no TLS close, the socket is already closed
    bool usable = true;
    if (connection->tls) {
        ssl = SSL_new(context);
        // SSL_set_fd does not take over the socket, so freeing the session later leaves it open
        // for closeSocket.
        usable = ssl && SSL_set_fd(ssl, connection->fd) == 1 && SSL_accept(ssl) == 1;
        if (usable) {
            std::lock_guard lock(mutex);
            records[connection->index].handshakeDone = true;
            records[connection->index].tlsResumed = SSL_session_reused(ssl) == 1;
        }
        ERR_clear_error();
    }

    Io io(connection->fd, ssl);
    // Lives across requests, because one read may also bring the start of the next request.
    std::string buffer;
    bool keepAlive = usable;
    while (keepAlive) {
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const std::size_t got = io.read(chunk, sizeof chunk);
            // The size is tested before the append, so an endless head stops growing at no more
            // than 65,536 + 4,096 bytes.
            if (got == 0 || buffer.size() > 64 * 1024) {
                keepAlive = false;
                break;
            }
            buffer.append(chunk, got);
        }
        // The break above leaves only the reading loop; this one leaves the connection's loop.
        if (!keepAlive) {
            break;
        }

        ReceivedRequest request;
        request.connection = connection->index;
        request.overTls = connection->tls;
        const std::string head = buffer.substr(0, headEnd);
        // Also drops the four bytes of the blank line, so that the next head starts at position 0.
        buffer.erase(0, headEnd + 4);
        std::size_t lineStart = 0;
        bool firstLine = true;
        // The last line has no line end of its own. Its end is taken as the head's size, and
        // adding 2 then moves the start past it and ends the loop.
        while (lineStart <= head.size()) {
            std::size_t lineEnd = head.find("\r\n", lineStart);
            if (lineEnd == std::string::npos) {
                lineEnd = head.size();
            }
            const std::string_view line(head.data() + lineStart, lineEnd - lineStart);
            if (firstLine) {
                const auto space = line.find(' ');
                const auto secondSpace = line.find(' ', space + 1);
                request.method = std::string(line.substr(0, space));
                // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and
                // is 6 - 3 - 1 = 2 characters long.
                request.target = std::string(line.substr(space + 1, secondSpace - space - 1));
                firstLine = false;
            } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                request.headers.emplace_back(std::string(line.substr(0, colon)),
                                             trim(line.substr(colon + 1)));
            }
            lineStart = lineEnd + 2;
        }
        if (const auto wanted = request.header("Connection");
            wanted && equalsIgnoringCase(*wanted, "close")) {
            keepAlive = false;
        }
        // Fetched before the request is recorded: a test that sees the request and then changes
        // the route cannot alter this reply.
        const TestReply reply = replyFor(request.target);
        {
            std::lock_guard lock(mutex);
            // Recorded before the answer goes out, so a test can see a request whose reply is
            // still delayed or is cut off.
            received.push_back(request);
        }
        changed.notify_all();
        if (!answer(io, *connection, reply, keepAlive)) {
            gone = true;
            break;
        }
    }

    if (ssl) {
        // After a reset the descriptor number may already belong to another socket, and without a
        // finished handshake there is no session to close.
        if (!gone && usable) {
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }
    connection->closeSocket(false);
    {
        std::lock_guard lock(mutex);
        // Counted down only after the socket is closed, so a count of 0 means that every accepted
        // socket is closed.
        --open;
    }
    changed.notify_all();
}

// Sends one reply. False when the connection was reset on purpose; a failed write or a stop ends
// keep-alive instead.
bool TlsTestServer::answer(Io& io, Connection& connection, const TestReply& reply,
                           bool& keepAlive) {
    if (reply.delayBeforeHeaders.count() > 0 && !pause(reply.delayBeforeHeaders)) {
        keepAlive = false;
        return true;
    }
    // HTTP allows no body with these statuses, so a scripted one is left out, and its length with
    // it.
    const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    const std::string_view body = bodyless ? std::string_view() : std::string_view(reply.body);
    // Without a length, the end of the body is marked by closing the connection.
    if (!reply.sendContentLength && !bodyless) {
        keepAlive = false;
    }

    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (!bodyless && reply.sendContentLength) {
        // States the full size even when a reset is planned, so the client can tell that the body
        // was cut short.
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    // Tells the client what was decided above, so changes to keepAlive for framing reasons must
    // come before this line.
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!io.write(head)) {
        keepAlive = false;
        return true;
    }

    std::size_t sent = 0;
    bool stalled = false;
    for (;;) {
        // Tested before the end of the body, so a mark equal to the body's size still resets after
        // the last byte, and a mark of 0 resets right after the head.
        if (reply.resetAfterBytes && sent == *reply.resetAfterBytes) {
            connection.closeSocket(true);
            return false;
        }
        if (sent == body.size()) {
            return true;
        }
        bool afterStall = false;
        // The flag is needed because sent does not change during the stall, and the pause must
        // happen once.
        if (reply.stallAfterBytes && sent == *reply.stallAfterBytes && !stalled) {
            stalled = true;
            afterStall = true;
            if (!pause(reply.stallFor)) {
                keepAlive = false;
                return true;
            }
        }
        // A piece stops at the nearest mark still ahead, so that the equality tests above are met
        // exactly. With 159 bytes and a stall at 10, the pieces are 10 and 149 bytes.
        std::size_t end = body.size();
        for (const auto& mark : {reply.stallAfterBytes, reply.resetAfterBytes}) {
            if (mark && sent < *mark) {
                end = std::min(end, *mark);
            }
        }
        std::size_t piece = end - sent;
        if (reply.trickleBytes > 0) {
            piece = std::min(piece, reply.trickleBytes);
            // No wait before the first piece, so 200 bytes in pieces of 20 take nine pauses. Right
            // after a stall it is skipped too, or the two waits would add up.
            if (sent > 0 && !afterStall && !pause(reply.trickleEvery)) {
                keepAlive = false;
                return true;
            }
        }
        if (!io.write(body.substr(sent, piece))) {
            keepAlive = false;
            return true;
        }
        sent += piece;
    }
}

}  // namespace tobrel::test
