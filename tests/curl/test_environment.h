#pragma once

#include "platform/curl/curl_global.h"
#include "tests/curl/tls_test_server.h"

namespace tobrel::testing {

// Made once by the test main before any thread starts: libcurl's global set-up and this run's
// certificate, which SSL_CERT_FILE names.
const CurlGlobal& runCurl();
const TestCertificate& runCertificate();

}  // namespace tobrel::testing
