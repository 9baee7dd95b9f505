#include "app/ahead_of_first_frame.h"

#include "widgets/branded_loader.h"
#include "widgets/pictures.h"

#include <fontconfig/fontconfig.h>

AheadOfFirstFrame::AheadOfFirstFrame() {
    // In the order the first frame needs them: the logo when the loader is
    // built, the font when its layout is measured, the map when it is shown.
    const QString logo = BrandedLoader::logoPath();
    const QString map = BrandedLoader::mapPath();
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
