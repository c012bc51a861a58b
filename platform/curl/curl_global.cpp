/*
 * Claims a process-wide flag, initialises libcurl and checks its abilities; a failure after the
 * claim undoes the earlier steps, so setUp() can be called again.
 */
#include "platform/curl/curl_global.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace tobrel {

namespace {

std::atomic<bool> alive{false};

bool speaksHttps(const curl_version_info_data& info) {
    for (const char* const* protocol = info.protocols; protocol && *protocol; ++protocol) {
        if (std::strcmp(*protocol, "https") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

Result<std::unique_ptr<CurlGlobal>> CurlGlobal::setUp() {
    // exchange() returns the old value, so of two racing callers only one sees false and goes on.
    if (alive.exchange(true)) {
        return Failure{"libcurl is already set up by another CurlGlobal"};
    }
    if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        alive = false;
        return Failure{std::string("libcurl set-up failed: ") + curl_easy_strerror(code)};
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* problem = nullptr;
    // One byte each for major, minor and patch: 0x07, 0x55 (85), 0x00 is 7.85.0.
    if (!info || info->version_num < 0x075500) {
        problem = "libcurl 7.85 or later is needed";
    } else if (!(info->features & CURL_VERSION_SSL) || !speaksHttps(*info)) {
        problem = "libcurl was built without https";
    }
    if (problem != nullptr) {
        // No object exists yet whose destructor would balance the successful init.
        curl_global_cleanup();
        alive = false;
        return Failure{problem};
    }
    return std::unique_ptr<CurlGlobal>(new CurlGlobal);
}

CurlGlobal::~CurlGlobal() {
    // Cleanup comes before the flag is released, so a new setUp() cannot initialise libcurl midway
    // through it.
    curl_global_cleanup();
    alive = false;
}

}  // namespace tobrel
