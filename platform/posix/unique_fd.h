#pragma once

#include <unistd.h>

#include <utility>

namespace tobrel {

// Owns one file descriptor and closes it when it goes; -1 owns nothing.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int owned) : fd(owned) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    void reset(int replacement = -1) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = replacement;
    }

    // Closes now and gives close()'s result, for a write whose failure to close must be seen.
    int close() { return ::close(std::exchange(fd, -1)); }

  private:
    int fd = -1;
};

}  // namespace tobrel
