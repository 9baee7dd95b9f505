/*
 * Saves bytes through a temporary file that is created, restricted, filled, synced, closed and
 * only then renamed over the target. Each failing step removes the temporary file and reports the
 * system's reason, leaving the target as it was.
 */
#include "core/private_file.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Reads errno, so cleanup that could change it has to put the old value back first. The result is
// false so that callers can return it directly.
bool fail(QString *error, const QString &what) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
} // namespace

bool PrivateFile::write(const QString &path, const QByteArray &data, QString *error) {
    const QFileInfo target(path);
    const QByteArray dir = QFile::encodeName(target.absolutePath());
    // A hidden name in the same folder: rename() is atomic only inside one
    // file system.
    QByteArray temp = dir + "/." + QFile::encodeName(target.fileName()) + ".XXXXXX";
    // mkstemp creates the file with mode 0600, whatever the umask.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, QStringLiteral("cannot create a file in %1").arg(target.absolutePath()));
    // For failures while the descriptor is still open; close and unlink may overwrite the errno
    // that explains the failure.
    auto abandon = [&](const QString &what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.constData());
        errno = saved;
        return fail(error, what);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return abandon(QStringLiteral("cannot restrict the file"));
    qsizetype done = 0;
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
    // offset 4. An interrupted call is simply repeated.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon(QStringLiteral("cannot write the file"));
        done += n;
    }
    if (::fsync(fd) != 0) return abandon(QStringLiteral("cannot sync the file"));
    // Not abandon() here: it would close the descriptor a second time, and that number may already
    // belong to another open file.
    if (::close(fd) != 0) {
        ::unlink(temp.constData());
        return fail(error, QStringLiteral("cannot close the file"));
    }
    if (::rename(temp.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int saved = errno;
        ::unlink(temp.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot save %1").arg(target.fileName()));
    }
    return true;
}
