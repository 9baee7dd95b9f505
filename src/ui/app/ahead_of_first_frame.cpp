#include "app/ahead_of_first_frame.h"

#include "widgets/branded_loader.h"
#include "widgets/pictures.h"

#include <QThread>

#include <fontconfig/fontconfig.h>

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
    m_thread = std::thread([logo, map] {
        Pictures::decodeExpected(logo);
        FcInit();
        Pictures::decodeExpected(map);
    });
}

AheadOfFirstFrame::~AheadOfFirstFrame() {
    if (m_thread.joinable()) m_thread.join();
}

void AheadOfFirstFrame::done() {
    Pictures::forgetExpected();
}
