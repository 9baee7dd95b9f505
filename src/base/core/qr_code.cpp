#include "core/qr_code.h"

#include <qrencode.h>

#include <memory>

std::optional<QrCode> QrCode::encode(const QByteArray &data) {
    if (data.isEmpty()) return std::nullopt;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    for (QRecLevel level : {QR_ECLEVEL_M, QR_ECLEVEL_L}) {
        // Version 0: the smallest symbol that holds the data.
        std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
            QRcode_encodeData(int(data.size()), bytes, 0, level), &QRcode_free);
        if (!code) continue;
        QrCode out;
        out.m_size = code->width;
        out.m_modules.resize(qsizetype(code->width) * code->width);
        // Bit 0 of each byte is the module's colour; the other bits say what
        // the module is for.
        for (qsizetype i = 0; i < out.m_modules.size(); ++i)
            out.m_modules[i] = (code->data[i] & 1) != 0;
        return out;
    }
    return std::nullopt;
}
