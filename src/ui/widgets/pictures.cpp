/*
 * Decodes PNG files and can hand a picture from one thread to another. expect() enters a path
 * without a picture, decodeExpected() fills the entry in, and readPng() waits for it and takes it
 * out, all under one mutex. expect() has to come first: without an entry decodeExpected() drops
 * its result and readPng() decodes the file itself.
 */
#include "widgets/pictures.h"

#include <QHash>
#include <QImageReader>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace {
QImage decode(const QString &path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Pictures on their way from another thread: expected, then delivered.
struct Ahead {
    std::mutex lock;
    std::condition_variable delivered;
    // An entry without a value is still being decoded. A null QImage counts as a value, so a
    // failed decode ends the wait too.
    QHash<QString, std::optional<QImage>> pictures;

    static Ahead &get() {
        static Ahead ahead;
        return ahead;
    }
};
} // namespace

namespace Pictures {

QImage readPng(const QString &path) {
    Ahead &ahead = Ahead::get();
    {
        // A picture on its way is waited for and taken; any other is decoded here.
        std::unique_lock guard(ahead.lock);
        ahead.delivered.wait(guard, [&] {
            const auto it = ahead.pictures.constFind(path);
            return it == ahead.pictures.cend() || it->has_value();
        });
        if (auto it = ahead.pictures.find(path); it != ahead.pictures.end()) {
            QImage image = std::move(**it);
            ahead.pictures.erase(it);
            return image;
        }
    }
    return decode(path);
}

QPixmap png(const QString &path) {
    return QPixmap::fromImage(readPng(path));
}

void expect(const QString &path) {
    Ahead &ahead = Ahead::get();
    std::lock_guard guard(ahead.lock);
    ahead.pictures.insert(path, std::nullopt);
}

void decodeExpected(const QString &path) {
    // Decoded before the lock is taken, so that readers of other pictures are not held up.
    QImage image = decode(path);
    Ahead &ahead = Ahead::get();
    {
        std::lock_guard guard(ahead.lock);
        auto it = ahead.pictures.find(path);
        if (it == ahead.pictures.end() || it->has_value()) return; // forgotten meanwhile
        *it = std::move(image);
    }
    ahead.delivered.notify_all();
}

void forgetExpected() {
    Ahead &ahead = Ahead::get();
    {
        std::lock_guard guard(ahead.lock);
        ahead.pictures.clear();
    }
    // Wakes readers whose entry has just gone; they find none and decode for themselves.
    ahead.delivered.notify_all();
}

} // namespace Pictures
