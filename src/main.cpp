#include "platform/platform.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quelta"));
    QApplication::setOrganizationName(QStringLiteral("Quelta"));
    Platform::installDefaults();
    QLabel label(QStringLiteral("Quelta"));
    label.resize(480, 320);
    label.show();
    return app.exec();
}
