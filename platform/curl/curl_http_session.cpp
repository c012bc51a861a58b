#include "platform/curl/curl_http_session.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace tobrel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest single wait for socket activity when the session has no time limit at all. A wait
// otherwise lasts until the socket has something, libcurl's next timer, the earlier of the two
// limits or a stop request, whichever comes first: a transfer that waits on a slow service
// costs no wake-ups while nothing happens.
constexpr milliseconds waitWithoutLimits{std::chrono::hours(1)};

constexpr milliseconds totalBackstop{100};

constexpr long maxRedirects = 10;

// What one get() collects; the callbacks reach it through their user pointer. They run inside
// curl_multi_perform on the calling thread, so nothing here needs a lock.
struct Transfer {
    CURL* easy = nullptr;
    Clock::time_point start;
    Clock::time_point lastByte;
    std::size_t maxBodyBytes = 0;
    std::string body;
    std::string ownError;  // why we ended the transfer from a callback
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.lastByte = Clock::now();
    if (transfer.body.empty()) {
        // Room for the whole body at once where its length is announced (and allowed): a large
        // answer then costs one allocation, not a dozen that each copy all that came before.
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0 && static_cast<std::uint64_t>(length) <= transfer.maxBodyBytes) {
            transfer.body.reserve(static_cast<std::size_t>(length));
        }
    }
    if (bytes > transfer.maxBodyBytes - transfer.body.size()) {
        transfer.ownError =
            "response body larger than " + std::to_string(transfer.maxBodyBytes) + " bytes";
        return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    transfer.body.append(data, bytes);
    return bytes;
}

std::size_t onHeader(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->lastByte = Clock::now();
    return size * count;
}

// The debug stream is the one place libcurl shows every incoming piece as it arrives: TLS
// handshake records, partial header lines, body bytes before decoding. It is what lets the idle
// limit count bytes rather than complete header lines or decoded body pieces.
int onDebug(CURL*, curl_infotype type, char*, std::size_t, void* user) {
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN || type == CURLINFO_SSL_DATA_IN) {
        static_cast<Transfer*>(user)->lastByte = Clock::now();
    }
    return 0;
}

bool isTokenChar(char c) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
}

// A header that would split into two lines on the wire is refused rather than sent.
bool isSafeHeader(const HttpHeader& header) {
    const auto& [name, value] = header;
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar) &&
           value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

class HeaderList {
  public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }

    bool append(const HttpHeader& header) {
        // "Name;" is libcurl's way to send a header with an empty value.
        const std::string line =
            header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (!longer) {
            return false;
        }
        list = longer;
        return true;
    }

    curl_slist* get() const { return list; }

  private:
    curl_slist* list = nullptr;
};

long ipResolve(AddressFamily family) {
    switch (family) {
        case AddressFamily::ipv4:
            return CURL_IPRESOLVE_V4;
        case AddressFamily::ipv6:
            return CURL_IPRESOLVE_V6;
        case AddressFamily::any:
            break;
    }
    return CURL_IPRESOLVE_WHATEVER;
}

HttpResult failure(std::string error) {
    return Failure{std::move(error)};
}

class CurlHttpSession final : public HttpSession {
  public:
    CurlHttpSession(const CurlHttpClient::Options& clientOptions,
                    std::shared_ptr<TrustStore> trustStore, const HttpSessionLimits& sessionLimits)
        : options(clientOptions),
          trust(std::move(trustStore)),
          limits(sessionLimits),
          easy(curl_easy_init()),
          multi(curl_multi_init()) {}

    ~CurlHttpSession() override {
        // The order libcurl documents; closes every connection the session still holds.
        if (easy) {
            curl_easy_cleanup(easy);
        }
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }

    CurlHttpSession(const CurlHttpSession&) = delete;
    CurlHttpSession& operator=(const CurlHttpSession&) = delete;

    HttpResult get(const std::string& url, const std::vector<HttpHeader>& headers,
                   std::stop_token stop) override {
        if (!easy || !multi) {
            return failure("libcurl could not make a handle");
        }
        if (stop.stop_requested()) {
            return failure("cancelled before the request was sent");
        }
        HeaderList headerList;
        for (const HttpHeader& header : headers) {
            if (!isSafeHeader(header)) {
                return failure("request header refused: " + header.first);
            }
            if (!headerList.append(header)) {
                return failure("out of memory for request headers");
            }
        }

        transfer = Transfer{};
        transfer.easy = easy;
        transfer.maxBodyBytes = limits.maxBodyBytes;
        errorBuffer[0] = '\0';
        if (CURLcode code = configure(url, headerList.get()); code != CURLE_OK) {
            // An option this libcurl does not take is never skipped: the request is not sent.
            curl_easy_reset(easy);
            return failure(std::string("libcurl refused an option: ") + curl_easy_strerror(code));
        }

        transfer.start = Clock::now();
        transfer.lastByte = transfer.start;
        HttpResult result = perform(stop);

        // The list dies with this call; the handle must not keep pointing at it.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        return result;
    }

  private:
    CURLcode configure(const std::string& url, curl_slist* headerList) {
        CURLcode code = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (code == CURLE_OK) {
                code = curl_easy_setopt(easy, option, value);
            }
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_HTTPHEADER, headerList);
        set(CURLOPT_USERAGENT, options.userAgent.c_str());
        set(CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode

        // https only, for the first request and every redirect: no request ever leaves in clear
        // text, and a redirect to anything else ends the transfer with an error.
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, maxRedirects);

        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (trust) {
            // libcurl loads nothing itself; every connection gets the store parsed once.
            set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            set(CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
            set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
        } else {
            if (!options.caFile.empty()) {
                set(CURLOPT_CAINFO, options.caFile.c_str());
            }
            if (!options.caDir.empty()) {
                set(CURLOPT_CAPATH, options.caDir.c_str());
            }
        }

        // A session held to one family never falls back to the other: it exists to learn what
        // that family's path shows (the IPv6 exit beside the IPv4 one).
        set(CURLOPT_IPRESOLVE, ipResolve(limits.family));

        set(CURLOPT_NOSIGNAL, 1L);
        // Without this, ending a transfer during a name lookup waits for the lookup to finish,
        // which would hold a stop request or a time limit hostage to the resolver.
        set(CURLOPT_QUICK_EXIT, 1L);
        if (limits.total.count() > 0) {
            // A backstop only: perform() ends the transfer at the limit itself, whereas libcurl
            // counts from its own start and lets timers fire up to a millisecond early.
            set(CURLOPT_TIMEOUT_MS, static_cast<long>((limits.total + totalBackstop).count()));
        }

        set(CURLOPT_WRITEFUNCTION, &onBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
        set(CURLOPT_HEADERFUNCTION, &onHeader);
        set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
        set(CURLOPT_DEBUGFUNCTION, &onDebug);
        set(CURLOPT_DEBUGDATA, static_cast<void*>(&transfer));
        set(CURLOPT_VERBOSE, 1L);  // feeds onDebug; nothing is printed
        set(CURLOPT_ERRORBUFFER, errorBuffer);
        return code;
    }

    // Called by libcurl for each new TLS connection, before the handshake.
    static CURLcode onSslContext(CURL*, void* context, void* user) {
        auto& session = *static_cast<CurlHttpSession*>(user);
        Result<X509_STORE*> store = session.trust->acquire();
        if (!store) {
            session.transfer.ownError = store.reason();
            return CURLE_SSL_CACERT_BADFILE;
        }
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), *store);
        X509_STORE_free(*store);
        return CURLE_OK;
    }

    // Drives the transfer on this thread. Our own loop rather than curl_easy_perform, so that
    // the idle limit and a stop request are checked at the moment they fall due instead of at
    // libcurl's progress-callback cadence, which slows to about once a second when nothing moves.
    HttpResult perform(const std::stop_token& stop) {
        if (CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
            return failure(std::string("libcurl: ") + curl_multi_strerror(code));
        }
        std::string ownError;
        const std::optional<CURLcode> finished = drive(stop, ownError);
        // Ends an unfinished transfer; its connection is closed, never kept for reuse.
        curl_multi_remove_handle(multi, easy);
        if (!finished) {
            return failure(ownError);
        }
        return outcome(*finished);
    }

    // Runs the transfer until libcurl reports it done (its result) or one of our own reasons to
    // end it comes first (nothing, with `error` set).
    std::optional<CURLcode> drive(const std::stop_token& stop, std::string& error) {
        std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi); });
        while (true) {
            int running = 0;
            if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
                error = std::string("libcurl: ") + curl_multi_strerror(code);
                return std::nullopt;
            }
            if (std::optional<CURLcode> done = doneResult()) {
                return done;
            }
            const Clock::time_point now = Clock::now();
            Clock::time_point wakeAt = now + waitWithoutLimits;
            if (stop.stop_requested()) {
                error = "cancelled";
                return std::nullopt;
            }
            if (std::optional<std::string> over = limitPassed(now, wakeAt)) {
                error = std::move(*over);
                return std::nullopt;
            }
            // Rounded up: a wait that ended just before the limit would only wait once more.
            const auto wait = std::chrono::ceil<milliseconds>(wakeAt - now);
            if (CURLMcode code = curl_multi_poll(
                    multi, nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)), nullptr);
                code != CURLM_OK) {
                error = std::string("libcurl: ") + curl_multi_strerror(code);
                return std::nullopt;
            }
        }
    }

    std::optional<CURLcode> doneResult() {
        std::optional<CURLcode> finished;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                finished = message->data.result;
            }
        }
        return finished;
    }

    // The reason the idle or the total limit has passed at `now`; otherwise nothing, and
    // `wakeAt` is moved up to the earlier of the two.
    std::optional<std::string> limitPassed(Clock::time_point now, Clock::time_point& wakeAt) const {
        if (limits.idle.count() > 0) {
            const Clock::time_point idleEnd = transfer.lastByte + limits.idle;
            if (now >= idleEnd) {
                return "no data received for " + std::to_string(limits.idle.count()) + " ms";
            }
            wakeAt = std::min(wakeAt, idleEnd);
        }
        if (limits.total.count() > 0) {
            const Clock::time_point totalEnd = transfer.start + limits.total;
            if (now >= totalEnd) {
                return "not complete after " + std::to_string(limits.total.count()) + " ms, " +
                       std::to_string(transfer.body.size()) + " body bytes received";
            }
            wakeAt = std::min(wakeAt, totalEnd);
        }
        return std::nullopt;
    }

    // What a transfer that libcurl finished with `code` gives the caller.
    HttpResult outcome(CURLcode code) {
        if (code != CURLE_OK) {
            if (!transfer.ownError.empty()) {
                return failure(transfer.ownError);
            }
            std::string error = curl_easy_strerror(code);
            if (errorBuffer[0] != '\0') {
                error += ": ";
                error += errorBuffer;
            }
            return failure(error);
        }
        HttpResponse response;
        const char* effectiveUrl = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl) != CURLE_OK ||
            response.status <= 0 || !effectiveUrl) {
            return failure("no HTTP response");
        }
        response.isHttp = true;
        response.finalUrl = effectiveUrl;
        response.body = std::move(transfer.body);
        response.retryAfter = finalHeader("Retry-After");
        return response;
    }

    // Every value of the header `name` in the final response (the last request: redirects
    // before it do not count), joined with ", ".
    std::optional<std::string> finalHeader(const char* name) const {
        std::optional<std::string> joined;
        curl_header* header = nullptr;
        for (std::size_t index = 0;
             curl_easy_header(easy, name, index, CURLH_HEADER, -1, &header) == CURLHE_OK; ++index) {
            std::string_view value = header->value ? header->value : "";
            const auto first = value.find_first_not_of(" \t");
            value = first == std::string_view::npos
                        ? std::string_view()
                        : value.substr(first, value.find_last_not_of(" \t") - first + 1);
            joined = joined ? *joined + ", " + std::string(value) : std::string(value);
            if (index + 1 >= header->amount) {
                break;
            }
        }
        return joined;
    }

    const CurlHttpClient::Options options;
    const std::shared_ptr<TrustStore> trust;  // null: libcurl loads the certificates itself
    const HttpSessionLimits limits;
    CURL* const easy;
    CURLM* const multi;
    // Members rather than locals of get(): libcurl keeps the pointers to them, and may still
    // call back (debug text while closing a connection) after a transfer has ended.
    Transfer transfer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// The certificates libcurl would load itself: ours where given, else its built-in bundle and
// folder. Only with OpenSSL underneath, whose context the callback is handed; other TLS
// libraries keep loading for each connection as before.
std::shared_ptr<TrustStore> sharedTrustStore(const CurlHttpClient::Options& options) {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (!version || !version->ssl_version ||
        std::string_view(version->ssl_version).substr(0, 8) != "OpenSSL/") {
        return nullptr;
    }
    std::string file = options.caFile;
    std::string folder = options.caDir;
    if (CURL* probe = curl_easy_init()) {
        const char* builtIn = nullptr;
        if (file.empty() && curl_easy_getinfo(probe, CURLINFO_CAINFO, &builtIn) == CURLE_OK &&
            builtIn) {
            file = builtIn;
        }
        builtIn = nullptr;
        if (folder.empty() && curl_easy_getinfo(probe, CURLINFO_CAPATH, &builtIn) == CURLE_OK &&
            builtIn) {
            folder = builtIn;
        }
        curl_easy_cleanup(probe);
    }
    return std::make_shared<TrustStore>(std::move(file), std::move(folder));
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

CurlHttpClient::Options CurlHttpClient::Options::fromEnvironment() {
    Options options;
    options.caFile = environment("SSL_CERT_FILE");
    options.caDir = environment("SSL_CERT_DIR");
    return options;
}

CurlHttpClient::CurlHttpClient(const CurlGlobal&, Options clientOptions)
    : options(std::move(clientOptions)), trust(sharedTrustStore(options)) {}

std::unique_ptr<HttpSession> CurlHttpClient::makeSession(const HttpSessionLimits& limits) {
    return std::make_unique<CurlHttpSession>(options, trust, limits);
}

}  // namespace tobrel
