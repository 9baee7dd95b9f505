#include "core/errors.h"

QString errorText(const std::exception &e) {
    if (auto app = dynamic_cast<const AppException *>(&e)) return app->message();
    return QString::fromUtf8(e.what());
}

QString errorText(const std::exception_ptr &e) {
    if (!e) return QStringLiteral("null");
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
