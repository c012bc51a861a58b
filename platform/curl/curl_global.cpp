#include "platform/curl/curl_global.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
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

CurlGlobal::CurlGlobal() {
    if (alive.exchange(true)) {
        throw std::logic_error("libcurl is already set up by another CurlGlobal");
    }
    if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        alive = false;
        throw std::runtime_error(std::string("libcurl set-up failed: ") + curl_easy_strerror(code));
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::string problem;
    if (!info || info->version_num < 0x075500) {
        problem = "libcurl 7.85 or later is needed";
    } else if (!(info->features & CURL_VERSION_SSL) || !speaksHttps(*info)) {
        problem = "libcurl was built without https";
    }
    if (!problem.empty()) {
        curl_global_cleanup();
        alive = false;
        throw std::runtime_error(problem);
    }
}

CurlGlobal::~CurlGlobal() {
    curl_global_cleanup();
    alive = false;
}

}  // namespace tobrel
