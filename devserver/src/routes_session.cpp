// Sign-in, token refresh, sign-out, verification mail and the portal token.
#include "dev_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

namespace devserver {

namespace {
// Compares passwords without leaking where they differ through timing.
bool samePassword(const QString &a, const QString &b) {
    // Hashing first gives two arrays of 32 bytes whatever the password lengths, so the loop can
    // index both with one counter and does the same work for a short or a long guess.
    const QByteArray ha = QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(b.toUtf8(), QCryptographicHash::Sha256);
    // Collects the differing bits of all byte pairs and stays 0 only if every pair matches.
    // Leaving the loop at the first mismatch would bring back the timing difference.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < ha.size(); ++i)
        diff |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return diff == 0;
}

// POST login: checks the password and the device limit, then opens a session.
Reply signInReply(World &world, Request &r) {
    Reply error;
    // On failure the result is empty and error holds the reply to send, so it must be tested
    // before the body is dereferenced.
    const auto body = JsonBody::object(r, error);
    if (!body) return error;
    Fields f(*body);
    const auto username = f.requiredString(QStringLiteral("username"));
    const auto password = f.requiredString(QStringLiteral("password"), true);
    const auto deviceId = f.string(QStringLiteral("device_id"));
    // The value is dropped; the call matters only for what f.failed() reports afterwards.
    f.string(QStringLiteral("platform"));
    // Must come before the first use of *username and *password, which are dereferenced without a
    // further check.
    if (f.failed()) return f.error();
    Account *a = world.accountByLogin(*username);
    // An unknown name and a wrong password share one reply, so the caller cannot tell which of the
    // two was wrong. The null test has to stay first, as it guards a->password.
    if (!a || !samePassword(a->password, *password))
        return Reply::error(401, QStringLiteral("No active account found with the given credentials"),
                            QStringLiteral("invalid_credentials"));
    const QString device = deviceId.value_or(QString()).trimmed();
    // A device already on the list skips the limit, so a full account can still sign in from its
    // known devices. A blank id is neither checked nor stored.
    if (!device.isEmpty() && !a->devices.contains(device)) {
        // A limit of 0 or less means unlimited. With a limit of 2 and two devices stored, a third
        // one gets the 400 reply and the list stays as it is.
        if (a->deviceLimit > 0 && a->devices.size() >= a->deviceLimit)
            return Reply::json(
                400,
                QJsonObject{
                    {QStringLiteral("code"), QStringLiteral("device_limit_reached")},
                    {QStringLiteral("limit"), a->deviceLimit},
                    {QStringLiteral("detail"),
                     QStringLiteral("This account is already used on %1 device(s).").arg(a->deviceLimit)}});
        a->devices.append(device);
    }
    const auto tokens = world.openSession(*a, device);
    return Reply::json(200, QJsonObject{{QStringLiteral("token"), tokens.access},
                                        {QStringLiteral("refresh"), tokens.refresh},
                                        {QStringLiteral("user"), a->userJson()}});
}

// POST resend-verification: at most one mail per cooldown.
Reply resendVerificationReply(World &world, Account &a) {
    // Answers before the cooldown is looked at, so a verified account is never throttled and its
    // timestamp is not touched.
    if (a.emailVerified)
        return Reply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("verified")}});
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 cooldown = qint64(world.settings().resendCooldownS * 1000);
    // A lastResendMs of 0 means nothing has been requested yet, so the first request always
    // passes.
    if (a.lastResendMs > 0 && now - a.lastResendMs < cooldown) {
        // Rounds up to whole seconds so that the client does not retry too early. With a cooldown
        // of 60000 ms and 12300 ms elapsed, 47700 ms remain and (47700 + 999) / 1000 gives 48.
        const qint64 wait = (cooldown - (now - a.lastResendMs) + 999) / 1000;
        Reply reply = Reply::error(
            429, QStringLiteral("A mail was sent a short while ago; try again in %1 s.").arg(wait),
            QStringLiteral("throttled"));
        reply.headers.append({"Retry-After", QByteArray::number(wait)});
        return reply;
    }
    // Set only when a request is accepted; throttled attempts do not extend the wait.
    a.lastResendMs = now;
    return Reply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("sent")}});
}
} // namespace

// Handlers registered with route() get only the request and identify the caller from its body,
// while those registered with authed() are handed the Account.
void DevServer::addSessionRoutes() {
    route("POST", QStringLiteral("/api/login/"),
          SyncHandler([this](Request &r) { return signInReply(m_world, r); }));

    route("POST", QStringLiteral("/api/token/refresh/"), SyncHandler([this](Request &r) {
              Reply error;
              const auto body = JsonBody::object(r, error);
              if (!body) return error;
              Fields f(*body);
              const auto refresh = f.requiredString(QStringLiteral("refresh"));
              const auto deviceId = f.string(QStringLiteral("device_id"));
              if (f.failed()) return f.error();
              int accountId = 0;
              const auto tokens = m_world.rotate(*refresh, deviceId.value_or(QString()).trimmed(), accountId);
              if (!tokens)
                  return Reply::error(401, QStringLiteral("Token is invalid or expired"),
                                      QStringLiteral("token_not_valid"));
              return Reply::json(200, QJsonObject{{QStringLiteral("token"), tokens->access},
                                                  {QStringLiteral("refresh"), tokens->refresh}});
          }));

    route("POST", QStringLiteral("/api/logout/"), SyncHandler([this](Request &r) {
              Reply error;
              const auto body = JsonBody::object(r, error);
              if (!body) return error;
              Fields f(*body);
              const auto refresh = f.requiredString(QStringLiteral("refresh"));
              const auto deviceId = f.string(QStringLiteral("device_id"));
              if (f.failed()) return f.error();
              // An unknown or spent token still signs out: the client clears its side anyway.
              const bool known = m_world.endSession(*refresh, deviceId.value_or(QString()));
              return Reply::json(200, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Signed out")},
                                                  {QStringLiteral("session_found"), known}});
          }));

    authed("POST", QStringLiteral("/api/resend-verification/"),
           [this](Request &, Account &a) { return resendVerificationReply(m_world, a); });

    authed("POST", QStringLiteral("/api/generate-portal-token/"), [](Request &, Account &) {
        // Left uninitialised because generate() overwrites every byte. 24 bytes encode to exactly
        // 32 Base64 characters, and the URL alphabet lets the token go into a link unescaped. It
        // is not stored here or tied to the account.
        QByteArray raw(24, Qt::Uninitialized);
        QRandomGenerator::system()->generate(raw.begin(), raw.end());
        const QString token =
            QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        return Reply::json(200, QJsonObject{{QStringLiteral("token"), token}});
    });
}

} // namespace devserver
