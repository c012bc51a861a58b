#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

#include <QByteArray>

namespace tobrel {

// Repeats `step` (a ::read or ::write of up to `left` bytes at offset `done`, returning what they
// return) until `size` bytes are through, going on after EINTR and short counts; false at an
// error or the end of the file.
template <typename Step>
bool transferAll(qsizetype size, const Step& step) {
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = step(done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

inline bool writeAll(int fd, const QByteArray& data) {
    return transferAll(data.size(), [&](qsizetype done, size_t left) {
        return ::write(fd, data.constData() + done, left);
    });
}

}  // namespace tobrel
