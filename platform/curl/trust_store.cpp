/*
 * Builds an OpenSSL certificate store from a file and a hashed folder, and keeps it until a stat
 * of either path differs from the one recorded at the last build. acquire() rebuilds when needed
 * and adds one reference for the caller, while the object holds its own until the next rebuild or
 * its destruction. A replaced store therefore lives on until its last holder releases it.
 */
#include "platform/curl/trust_store.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <utility>

namespace tobrel {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reports the oldest error in this thread's queue and empties the rest, so leftovers cannot be
// blamed for a later failure.
std::string openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

bool TrustStore::Identity::operator==(const Identity& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

// An empty path and a failed stat both give the default identity, so a path that stays missing
// compares equal from call to call.
TrustStore::Identity TrustStore::identify(const std::string& path) {
    Identity identity;
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        return identity;
    }
    identity.exists = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    return identity;
}

TrustStore::TrustStore(std::string file, std::string folder)
    : file_(std::move(file)), folder_(std::move(folder)) {}

TrustStore::~TrustStore() {
    X509_STORE_free(store_);
}

Result<X509_STORE*> TrustStore::acquire() {
    // Taken before loading: if a path changes in between, the older identity is recorded, and the
    // next call sees a difference and loads again.
    const Identity file = identify(file_);
    const Identity folder = identify(folder_);
    std::lock_guard lock(mutex_);
    if (!store_ || !(file == fileSeen_) || !(folder == folderSeen_)) {
        X509_STORE* fresh = X509_STORE_new();
        if (!fresh) {
            return Failure{"out of memory for the trusted certificates"};
        }
        // What libcurl sets on the stores it makes: an intermediate that is trusted on its own
        // ends the chain.
        X509_STORE_set_flags(fresh, X509_V_FLAG_PARTIAL_CHAIN);
        ERR_clear_error();
        if (!file_.empty() && X509_STORE_load_file(fresh, file_.c_str()) != 1) {
            X509_STORE_free(fresh);
            return Failure{"trusted certificates not readable from " + file_ + ": " +
                           openSslError()};
        }
        // A hashed folder is only searched during verification, certificate by certificate.
        if (!folder_.empty() && folder.exists &&
            X509_STORE_load_path(fresh, folder_.c_str()) != 1) {
            X509_STORE_free(fresh);
            return Failure{"trusted certificate folder not usable: " + folder_ + ": " +
                           openSslError()};
        }
        // Reached only once loading has succeeded; a failure above leaves the old store and
        // identities in place, so the next call tries again.
        X509_STORE_free(store_);
        store_ = fresh;
        fileSeen_ = file;
        folderSeen_ = folder;
    }
    X509_STORE_up_ref(store_);
    return store_;
}

}  // namespace tobrel
