#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/curl/curl_global.h"
#include "platform/curl/curl_http_session.h"
#include "tests/curl/tls_test_server.h"
#include "tests/support/test_support.h"

namespace tobrel::test {

// Made once by the test main before any thread starts: libcurl's global set-up and this run's
// certificate, which SSL_CERT_FILE names.
const CurlGlobal& runCurl();
const TestCertificate& runCertificate();

// Client options that trust the certificates in `caFile` in place of libcurl's bundle.
inline CurlHttpClient::Options trusting(const std::string& caFile) {
    CurlHttpClient::Options options;
    options.caFile = caFile;
    return options;
}

}  // namespace tobrel::test
