#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "tests/curl/test_environment.h"

namespace tobrel::test {

namespace {
const CurlGlobal* curl = nullptr;
const TestCertificate* certificate = nullptr;
}  // namespace

const CurlGlobal& runCurl() {
    return *curl;
}
const TestCertificate& runCertificate() {
    return *certificate;
}

}  // namespace tobrel::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    // The environment is the process's, so it is settled here, before any thread exists: trust
    // this run's certificate, and let no proxy of the machine stand between client and server.
    const auto curl = tobrel::CurlGlobal::setUp();
    if (!curl) {
        std::fprintf(stderr, "%s\n", curl.reason().c_str());
        return 1;
    }
    const tobrel::test::TestCertificate certificate;
    setenv("SSL_CERT_FILE", certificate.certificatePath().c_str(), 1);
    unsetenv("SSL_CERT_DIR");
    for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(proxy);
    }
    tobrel::test::curl = curl->get();
    tobrel::test::certificate = &certificate;

    return RUN_ALL_TESTS();
}
