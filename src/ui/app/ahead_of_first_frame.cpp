#include "app/ahead_of_first_frame.h"

#include "widgets/branded_loader.h"
#include "widgets/pictures.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include <fontconfig/fontconfig.h>

namespace {
// Decoding a picture goes through Qt's image plugin loader, which reads the
// application's library paths: never while the application object is being
// built or torn down (that race crashed one start in a few). The thread reads
// fontconfig's caches meanwhile and decodes once the application stands.
struct AppReady {
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;
    static AppReady &get() {
        static AppReady r;
        return r;
    }
};
} // namespace

AheadOfFirstFrame::AheadOfFirstFrame()
    : AheadOfFirstFrame(BrandedLoader::logoPath(), BrandedLoader::mapPath()) {}

AheadOfFirstFrame::AheadOfFirstFrame(const QString &logo, const QString &map) {
    // This thread is Qt's main thread before the other one reads a file
    // through Qt (which would claim it otherwise).
    QThread::currentThread();
    // In the order the first frame needs them: the logo when the loader is
    // built, the font when its layout is measured, the map when it is shown.
    Pictures::expect(logo);
    Pictures::expect(map);
    {
        std::lock_guard guard(AppReady::get().lock);
        AppReady::get().ready = QCoreApplication::instance() != nullptr;
    }
    m_thread = std::thread([logo, map] {
        FcInit();
        {
            std::unique_lock guard(AppReady::get().lock);
            AppReady::get().changed.wait(guard, [] { return AppReady::get().ready; });
        }
        Pictures::decodeExpected(logo);
        Pictures::decodeExpected(map);
    });
}

void AheadOfFirstFrame::applicationReady() {
    {
        std::lock_guard guard(AppReady::get().lock);
        AppReady::get().ready = true;
    }
    AppReady::get().changed.notify_all();
}

void AheadOfFirstFrame::finish() {
    if (m_thread.joinable()) m_thread.join();
}

AheadOfFirstFrame::~AheadOfFirstFrame() {
    finish();
}

void AheadOfFirstFrame::done() {
    Pictures::forgetExpected();
}
