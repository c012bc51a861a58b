#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "app/service_backoff.h"
#include "platform/http_session.h"

namespace tobrel {

// An HttpClient that hands every request on to another and keeps what each answer said about
// waiting (status and Retry-After), so that a job can bring it back to the main thread as plain
// values. Transfers that failed leave nothing. One per job; it must outlive its sessions.
class RecordingHttpClient final : public HttpClient {
  public:
    explicit RecordingHttpClient(HttpClient& inner) : client(inner) {}

    std::unique_ptr<HttpSession> makeSession(const HttpSessionLimits& limits) override;

    // The answers so far, in the order they came.
    std::vector<ServiceAnswer> answers() const;

  private:
    class Session;

    HttpClient& client;
    mutable std::mutex mutex;
    std::vector<ServiceAnswer> log;
};

}  // namespace tobrel
