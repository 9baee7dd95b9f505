#pragma once

#include <QString>

#include <optional>

// The rules of the client dialogs' fields. Each gives the translation key of
// the message to show under the field, or none when the text is accepted.
// They run only when the user submits: the form never nags while typing.
namespace QueltaClientValidation {
// Add: the VPN user name must not be blank.
std::optional<QString> vpnUserName(const QString &text);
// Add (invited): blank → required; fewer than 6 characters after trimming → min 6.
std::optional<QString> password(const QString &text);
// Add (invited): blank → required; it must contain both "@" and "." somewhere.
std::optional<QString> email(const QString &text);
// Edit: blank is accepted (nothing changes); otherwise the add rule's shape check.
std::optional<QString> optionalEmail(const QString &text);
// Edit: blank is accepted (not sent); otherwise at least 6 characters after trimming.
std::optional<QString> optionalPassword(const QString &text);
} // namespace QueltaClientValidation
