#pragma once

#include <memory>
#include <string>

#include "platform/curl/curl_global.h"
#include "platform/curl/trust_store.h"
#include "platform/http_session.h"

namespace tobrel {

// HttpClient over libcurl. Each session owns one easy handle and one multi handle of its own: no
// share handle, no cookie engine, no cache, so connections, TLS session tickets and DNS answers
// live and die with the session. Requests go out over https only, redirects included, and the
// server's certificate is always verified. The trusted certificates are the one thing sessions
// share: parsed once, and again when the files change (TrustStore).
//
// Time limits: `total` is the whole exchange; `idle` is measured from the start and then from the
// last byte received (TLS records, header lines and body alike), so it also bounds connecting and
// the TLS handshake. A zero limit means no limit.
class CurlHttpClient final : public HttpClient {
  public:
    struct Options {
        std::string userAgent = "Tobrel";
        std::string caFile;  // trusted certificates; empty: libcurl's built-in bundle
        std::string caDir;   // hashed certificate directory; empty: libcurl's built-in one

        // The system CA store, with SSL_CERT_FILE and SSL_CERT_DIR taking the place of the
        // bundle and of the directory when set, as they do for OpenSSL. Reads the environment,
        // so call it before other threads start.
        static Options fromEnvironment();
    };

    CurlHttpClient(const CurlGlobal& global, Options options);

    std::unique_ptr<HttpSession> makeSession(const HttpSessionLimits& limits) override;

  private:
    Options options;
    std::shared_ptr<TrustStore> trust;  // shared by every session; null without OpenSSL
};

}  // namespace tobrel
