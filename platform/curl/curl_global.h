#pragma once

namespace tobrel {

// libcurl's process-wide set-up and tear-down. curl_global_init is not safe while other threads
// run, so main() makes exactly one CurlGlobal first, before any thread starts, and keeps it until
// every client and session is gone. CurlHttpClient takes it by reference so that no client can
// exist without it.
class CurlGlobal {
  public:
    // Throws std::runtime_error when libcurl cannot be set up, is older than 7.85 (the first that
    // can restrict protocols by name) or cannot speak https; throws std::logic_error when another
    // CurlGlobal exists.
    CurlGlobal();
    ~CurlGlobal();

    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace tobrel
