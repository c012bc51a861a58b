#pragma once

#include <memory>

#include "platform/result.h"

namespace tobrel {

// libcurl's process-wide set-up and tear-down. curl_global_init is not safe while other threads
// run, so main() sets up exactly one CurlGlobal first, before any thread starts, and keeps it
// until every client and session is gone. CurlHttpClient takes it by reference so that no client
// can exist without it.
class CurlGlobal {
  public:
    // Fails, saying why, when libcurl cannot be set up, is older than 7.85 (the first that can
    // restrict protocols by name) or cannot speak https, and when another CurlGlobal exists.
    static Result<std::unique_ptr<CurlGlobal>> setUp();
    ~CurlGlobal();

    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;

  private:
    CurlGlobal() = default;
};

}  // namespace tobrel
