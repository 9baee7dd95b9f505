#pragma once

#include <QString>
#include <QVariant>

#include <exception>
#include <optional>

// The one error type for plain failures: a message text. Screens map errors to
// messages by substrings of this text ("timeout", "Failed host lookup",
// "Connection refused", …), so network errors keep those words.
class AppException : public std::exception {
public:
    explicit AppException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure reported by the tunnel plug-in: a code, a message and details.
class PluginException : public AppException {
public:
    PluginException(QString code, std::optional<QString> message, QVariant details = {})
        : AppException(QStringLiteral("PluginException(%1, %2, %3)")
                           .arg(code, message.value_or(QStringLiteral("null")),
                                details.isValid() ? details.toString() : QStringLiteral("null"))),
          m_code(std::move(code)), m_pluginMessage(std::move(message)), m_details(std::move(details)) {}
    const QString &code() const { return m_code; }
    const std::optional<QString> &pluginMessage() const { return m_pluginMessage; }
    const QVariant &details() const { return m_details; }

private:
    QString m_code;
    std::optional<QString> m_pluginMessage;
    QVariant m_details;
};

// Sign-in refused because the account reached its number of devices.
class DeviceLimitException : public AppException {
public:
    explicit DeviceLimitException(std::optional<int> limit)
        : AppException(QStringLiteral("DeviceLimitException(limit=%1)")
                           .arg(limit ? QString::number(*limit) : QStringLiteral("null"))),
          limit(limit) {}
    std::optional<int> limit;
};

// A Veldra country outside the account's plan.
class UpgradeRequiredException : public AppException {
public:
    explicit UpgradeRequiredException(QString msg = QStringLiteral("upgrade_required"))
        : AppException(std::move(msg)) {}
};

// The back end refused a configuration for another reason; carries its message.
class ConfForbiddenException : public AppException {
public:
    explicit ConfForbiddenException(QString msg) : AppException(std::move(msg)) {}
};

// Profile update refused because the e-mail address is taken.
class EmailExistsException : public AppException {
public:
    EmailExistsException() : AppException(QStringLiteral("email_exists")) {}
};

// Text form of any exception, for logs and for the message mapping of screens.
QString errorText(const std::exception_ptr &e);
QString errorText(const std::exception &e);
