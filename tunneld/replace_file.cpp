/*
 * Writes a sibling file in full, then swaps it in with one rename, which is atomic because both
 * names share a directory.
 */
#include "replace_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tunneld {

bool replaceFile(const QString &path, const QByteArray &bytes) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray aside = target + ".new";
    // O_TRUNC empties a leftover from a killed run; O_NOFOLLOW fails on a symlink.
    const int fd = ::open(aside.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    // close() comes first so that the descriptor is released even after a short write.
    const bool written = ::close(fd) == 0 && done == bytes.size();
    if (written && ::rename(aside.constData(), target.constData()) == 0) return true;
    ::unlink(aside.constData());
    return false;
}

} // namespace tunneld
