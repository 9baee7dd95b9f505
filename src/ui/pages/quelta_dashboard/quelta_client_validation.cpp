/*
 * Checks the text of single form fields and answers with a message key or nothing; it keeps no
 * state. The add rules and the edit rules differ in what blank text gives: an error or acceptance.
 */
#include "pages/quelta_dashboard/quelta_client_validation.h"

namespace {
const QString kRequired = QStringLiteral("quelta.clients.field_required");
const QString kMin6 = QStringLiteral("quelta.clients.field_min_6");
const QString kEmailInvalid = QStringLiteral("quelta.clients.field_email_invalid");

// Only the presence of both characters counts, in any order: the server does
// the real check when it sends the invitation.
bool looksLikeEmail(const QString &text) {
    return text.contains(QLatin1Char('@')) && text.contains(QLatin1Char('.'));
}
} // namespace

namespace QueltaClientValidation {

std::optional<QString> vpnUserName(const QString &text) {
    if (text.trimmed().isEmpty()) return kRequired;
    return std::nullopt;
}

std::optional<QString> password(const QString &text) {
    // Blank is tested first, so six spaces are reported as required and not as too short.
    if (text.trimmed().isEmpty()) return kRequired;
    if (text.trimmed().size() < 6) return kMin6;
    return std::nullopt;
}

std::optional<QString> email(const QString &text) {
    if (text.trimmed().isEmpty()) return kRequired;
    // "user@host" fails for want of a dot, while "a.b@c" passes.
    if (!looksLikeEmail(text)) return kEmailInvalid;
    return std::nullopt;
}

std::optional<QString> optionalEmail(const QString &text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    if (!looksLikeEmail(text)) return kEmailInvalid;
    return std::nullopt;
}

std::optional<QString> optionalPassword(const QString &text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    // " 12345 " trims to five characters and gets the minimum message.
    if (text.trimmed().size() < 6) return kMin6;
    return std::nullopt;
}

} // namespace QueltaClientValidation
