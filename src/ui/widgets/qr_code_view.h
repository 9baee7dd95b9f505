#pragma once

#include "core/qr_code.h"

#include <QImage>
#include <QWidget>

#include <optional>

// Paints a QR code black on white with the four-module quiet zone scanners
// need, each module a whole number of pixels (a blurred edge between two
// modules is what makes a phone give up).
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(QWidget *parent = nullptr);

    // None clears it (nothing is painted, nothing kept).
    void setCode(std::optional<QrCode> code);
    bool hasCode() const { return m_code.has_value(); }

    // The code as a picture, `module` pixels per module, quiet zone included.
    static QImage render(const QrCode &code, int module);
    QSize sizeHint() const override { return {280, 280}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return w; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::optional<QrCode> m_code;
};
