// Account status, profile, password, billing portal and the probes.
#include "dev_server.h"

#include <QRandomGenerator>

namespace devserver {

namespace {
// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// counts as two.
constexpr int kMinPasswordLength = 6;

// All eight profile members are present in the answer: one missing from the profile is read as an
// empty string. "provance" is the spelling used on the wire and in the stored profile, so changing
// it here alone would lose the value.
QJsonObject meJson(const Account &a) {
    QJsonObject o{{QStringLiteral("email"), a.email}, {QStringLiteral("username"), a.username}};
    for (const char *key :
         {"first_name", "last_name", "phone", "dni", "address", "city", "provance", "country"})
        o.insert(QLatin1String(key), a.profile.value(QLatin1String(key)).toString());
    o.insert(QStringLiteral("plan"), a.planDisplay);
    return o;
}
} // namespace

// Handlers added with authed receive the account by reference, so what they assign changes the
// account itself and shows in later answers.
void DevServer::addAccountRoutes() {
    authed("GET", QStringLiteral("/api/account-status/"),
           [](Request &, Account &a) { return Reply::json(200, a.statusJson()); });

    authed("GET", QStringLiteral("/api/me/"),
           [](Request &, Account &a) { return Reply::json(200, meJson(a)); });

    // A partial update: members that are absent or null keep their stored value, and unknown
    // members are ignored. The answer is the whole profile after the change.
    authed("PATCH", QStringLiteral("/api/me/"), [](Request &r, Account &a) {
        Reply error;
        const auto body = JsonBody::object(r, error);
        if (!body) return error;
        Fields f(*body);
        // The identification number is written as "TIN" and read back as "dni".
        static const QList<QPair<QString, QString>> members{
            {QStringLiteral("first_name"), QStringLiteral("first_name")},
            {QStringLiteral("last_name"), QStringLiteral("last_name")},
            {QStringLiteral("phone"), QStringLiteral("phone")},
            {QStringLiteral("TIN"), QStringLiteral("dni")},
            {QStringLiteral("address"), QStringLiteral("address")},
            {QStringLiteral("city"), QStringLiteral("city")},
            {QStringLiteral("provance"), QStringLiteral("provance")},
            {QStringLiteral("country"), QStringLiteral("country")}};
        // Changes are collected first and stored only after every check has passed, so a refused
        // request leaves the profile as it was. {"TIN": " 42 "} is collected as "dni" with the
        // value "42".
        QJsonObject changes;
        for (const auto &[in, stored] : members) {
            const auto v = f.string(in);
            if (f.failed()) return f.error();
            if (v) changes.insert(stored, v->trimmed());
        }
        // Tested after trimming, so a name of spaces is blank too. Only a name that was sent is
        // checked; other members may be cleared with "".
        for (const char *required : {"first_name", "last_name"})
            if (changes.contains(QLatin1String(required)) &&
                changes.value(QLatin1String(required)).toString().isEmpty())
                return Reply::fieldError(QLatin1String(required),
                                         QStringLiteral("This field may not be blank."));
        for (auto it = changes.begin(); it != changes.end(); ++it)
            a.profile.insert(it.key(), it.value());
        return Reply::json(200, meJson(a));
    });

    // The current password is checked before the length of the new one, so a request wrong in both
    // gets "wrong_password".
    authed("POST", QStringLiteral("/api/user/change-password/"), [](Request &r, Account &a) {
        Reply error;
        const auto body = JsonBody::object(r, error);
        if (!body) return error;
        Fields f(*body);
        // Empty strings are let through here so that the checks below judge them: an empty new
        // password is answered with the minimum length, not with "This field is required."
        const auto current = f.requiredString(QStringLiteral("current_password"), true);
        const auto fresh = f.requiredString(QStringLiteral("new_password"), true);
        // Must come before the values are dereferenced: after an error in either read, `fresh`
        // holds nothing.
        if (f.failed()) return f.error();
        if (*current != a.password)
            return Reply::error(400, QStringLiteral("The current password is wrong."),
                                QStringLiteral("wrong_password"));
        if (fresh->size() < kMinPasswordLength)
            return Reply::fieldError(QStringLiteral("new_password"),
                                     QStringLiteral("at least %1 characters").arg(kMinPasswordLength));
        a.password = *fresh;
        return Reply::json(200, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Password changed")}});
    });

    authed("POST", QStringLiteral("/api/billing/customer-portal/"), [this](Request &r, Account &) {
        Reply error;
        const auto body = JsonBody::object(r, error);
        if (!body) return error;
        Fields f(*body);
        // Read for its type alone: a number gets a 400, while an absent or null member is
        // accepted. The value has no part in the answer.
        f.string(QStringLiteral("return_url"));
        if (f.failed()) return f.error();
        // A random 64-bit number in base 36, at most 13 characters from 0-9 and a-z, so it needs
        // no escaping in the URL.
        const QString session = QString::number(QRandomGenerator::system()->generate64(), 36);
        const QString url = QStringLiteral("https://billing.%1/p/session/test_%2")
                                .arg(m_world.settings().paymentProviderDomain, session);
        return Reply::json(200, QJsonObject{{QStringLiteral("url"), url}});
    });

    // Registered with route rather than authed, so the handler gets no account and answers the
    // same to everyone.
    route("GET", QStringLiteral("/api/ping/"), SyncHandler([](Request &) {
              return Reply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
          }));

    // The username shows the caller which account the request was matched to.
    authed("GET", QStringLiteral("/api/ping-auth/"), [](Request &, Account &a) {
        return Reply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                            {QStringLiteral("username"), a.username}});
    });
}

} // namespace devserver
