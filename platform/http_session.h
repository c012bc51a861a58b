#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tobrel {

struct HttpSessionLimits {
    std::chrono::milliseconds idle{0};   // fail when no byte arrived for this long
    std::chrono::milliseconds total{0};  // fail when the whole exchange takes longer
    std::size_t maxBodyBytes = 1 << 20;  // fail when the body grows past this
};

using HttpHeader = std::pair<std::string, std::string>;

struct HttpResponse {
    bool isHttp = true;    // the answer came from an HTTP server
    long status = 0;       // of the final response, after redirects
    std::string finalUrl;  // of the final response
    std::string body;      // all of it
    // The final response's Retry-After as sent, surrounding spaces removed; several are joined
    // with ", " (which no reader takes for one valid value). Nothing when there was none.
    std::optional<std::string> retryAfter;
};

// No response on any transfer error; the reason is for diagnostics only.
using HttpResult = Result<HttpResponse>;

// One HTTPS session: shares no connection, cookie or cache with any other. One thread at a time.
class HttpSession {
  public:
    virtual ~HttpSession() = default;

    // GET `url` with `headers` added to the client's usual ones, following redirects to https
    // only. Fails at once without a network path; fails soon after `stop` is requested.
    virtual HttpResult get(const std::string& url, const std::vector<HttpHeader>& headers,
                           std::stop_token stop) = 0;
};

// Makes sessions; safe to call from any thread.
class HttpClient {
  public:
    virtual ~HttpClient() = default;

    virtual std::unique_ptr<HttpSession> makeSession(const HttpSessionLimits& limits) = 0;
};

}  // namespace tobrel
