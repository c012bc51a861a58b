/*
 * Wraps each session of the inner client so that a completed get also appends its URL, status and
 * Retry-After to one log, shared by all sessions of the recorder and guarded by its mutex.
 */
#include "app/recording_http_client.h"

namespace tobrel {

class RecordingHttpClient::Session final : public HttpSession {
  public:
    Session(RecordingHttpClient& owner, std::unique_ptr<HttpSession> session)
        : recorder(owner), inner(std::move(session)) {}

    HttpResult get(const std::string& url, const std::vector<HttpHeader>& headers,
                   std::stop_token stop) override {
        HttpResult result = inner->get(url, headers, stop);
        if (result) {
            // Locked only after the transfer, so a slow request does not hold up other sessions or
            // answers().
            const std::lock_guard lock(recorder.mutex);
            recorder.log.push_back({url, result->status, result->retryAfter});
        }
        return result;
    }

  private:
    RecordingHttpClient& recorder;
    std::unique_ptr<HttpSession> inner;
};

std::unique_ptr<HttpSession> RecordingHttpClient::makeSession(const HttpSessionLimits& limits) {
    return std::make_unique<Session>(*this, client.makeSession(limits));
}

std::vector<ServiceAnswer> RecordingHttpClient::answers() const {
    const std::lock_guard lock(mutex);
    return log;
}

}  // namespace tobrel
