#pragma once

#include <QString>
#include <QUrl>

// The system's handlers for addresses, and the clipboard.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // False when the system could not open the address.
    virtual bool openUrl(const QUrl &url) = 0;
    virtual void setClipboardText(const QString &text) = 0;
};

class QtDesktopServices : public DesktopServices {
public:
    bool openUrl(const QUrl &url) override;
    void setClipboardText(const QString &text) override;
};
