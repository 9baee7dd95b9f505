/*
 * Hands addresses and clipboard text straight to Qt; the text is dropped silently when Qt has no
 * clipboard.
 */
#include "platform/desktop_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

bool QtDesktopServices::openUrl(const QUrl &url) {
    return QDesktopServices::openUrl(url);
}

void QtDesktopServices::setClipboardText(const QString &text) {
    if (auto *cb = QGuiApplication::clipboard()) cb->setText(text);
}
