// The services the program talks to, on 127.0.0.1, for a host test driven from a script: a TLS
// server answering the trace and the geolocation request, and the program's preferences pointed
// at it (ping 127.0.0.1). Prints SSL_CERT_FILE=... once ready and serves until SIGTERM or SIGINT;
// the certificate's files go with it.
//
// With IPV6_ANSWER the TLS server also listens on ::1 and the geolocation endpoint becomes
// https://localhost:PORT/: a lookup held to IPv4 gets the German answer, one over IPv6 that one
// (for a namespace whose tun device carries IPv6, see tests/hosts/ipv6_gallery.py).
//
// Usage: tobrel_loopback_services PREFERENCES_FILE [IPV6_ANSWER]

#include <signal.h>

#include <cstdio>
#include <exception>

#include "platform/qt/qt_settings_store.h"
#include "tests/curl/tls_test_server.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s PREFERENCES_FILE [IPV6_ANSWER]\n", argv[0]);
        return 2;
    }
    const bool ipv6 = argc == 3;
    // Blocked before any server thread starts, so that only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        using tobrel::test::TestReply;
        tobrel::test::TestCertificate certificate;
        using Listen = tobrel::test::TlsTestServer::Listen;
        tobrel::test::TlsTestServer server(certificate, ipv6 ? Listen::bothFamilies : Listen::ipv4);
        server.route("/cdn-cgi/trace", TestReply::ok("fl=1\nip=192.0.2.7\n"));
        server.route("/", TestReply::ok(R"({"ip":"192.0.2.7","success":true,"type":"IPv4",)"
                                        R"("country":"Germany","country_code":"DE"})"));
        if (ipv6) {
            server.routeByFamily(true, "/", TestReply::ok(argv[2]));
        }
        {
            tobrel::QtSettingsStore store(argv[1]);
            store.setAll(
                {{"pingTarget", "127.0.0.1"},
                 {"traceEndpoints", server.url("/cdn-cgi/trace")},
                 {"geolocationEndpoint", ipv6 ? server.localhostUrl("/") : server.url("/")}});
        }
        std::printf("SSL_CERT_FILE=%s\n", certificate.certificatePath().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "loopback services: %s\n", error.what());
        return 1;
    }
    return 0;
}
