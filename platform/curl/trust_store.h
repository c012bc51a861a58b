#pragma once

#include <openssl/types.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "platform/result.h"

namespace tobrel {

// The certificates a TLS connection trusts, parsed once and handed to every new connection.
// Parsing the system bundle costs OpenSSL 3 about 20 ms of CPU, far more than the whole rest of
// a lookup, and libcurl would do it again for each connection. The file and the folder are
// looked at (stat) for every connection and read again as soon as either has changed, so a
// certificate added to or removed from the system store counts from the next lookup on.
//
// Thread rule: any thread; the store is shared under a lock and OpenSSL's store is safe to use
// from several connections at once.
class TrustStore {
  public:
    // Either may be empty (not used).
    TrustStore(std::string file, std::string folder);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // A reference to the current store, which the caller gives to SSL_CTX_set1_cert_store and
    // then releases with X509_STORE_free; a failure when the file or folder cannot be read.
    Result<X509_STORE*> acquire();

    const std::string& file() const { return file_; }
    const std::string& folder() const { return folder_; }

  private:
    // What tells one version of a file or folder from the next.
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    static Identity identify(const std::string& path);

    const std::string file_;
    const std::string folder_;
    std::mutex mutex_;
    X509_STORE* store_ = nullptr;  // guarded by mutex_
    Identity fileSeen_, folderSeen_;
};

}  // namespace tobrel
