// The Zorvik plan: countries, status, server-side disconnect (the status socket is in dev_server.cpp).
#include "dev_server.h"

#include <QDateTime>

namespace devserver {

void DevServer::addZorvikRoutes() {
    authed(
        "GET", QStringLiteral("/api/zorvik/countries/"),
        [this](Request &, Account &) {
            // Sends the list exactly as the world holds it, with no lock marks per account as in
            // the managed VPN's list.
            return Reply::json(200, QJsonObject{{QStringLiteral("countries"), m_world.zorvikCountries()}});
        },
        Gate::planService);

    authed(
        "GET", QStringLiteral("/api/zorvik/status/"),
        [](Request &, Account &a) {
            // An empty country goes out as JSON null, not as "". StatusSockets::payloadFor builds
            // the same four fields, so a change here needs the same change there to keep polling
            // and socket clients in step.
            return Reply::json(
                200, QJsonObject{{QStringLiteral("plan"), a.plan},
                                 {QStringLiteral("connected"), a.zorvikConnected},
                                 {QStringLiteral("country"),
                                  a.zorvikCountry.isEmpty() ? QJsonValue() : QJsonValue(a.zorvikCountry)},
                                 {QStringLiteral("active"), a.active}});
        },
        Gate::planService);

    authed(
        "POST", QStringLiteral("/api/zorvik/disconnect/"),
        [this](Request &, Account &a) {
            // Read before the flag is cleared, since it decides on the signal and is also reported
            // to the client.
            const bool was = a.zorvikConnected;
            // Must happen before the signal: StatusSockets::push reads the account again when it
            // builds its message and would otherwise announce the old state.
            a.zorvikConnected = false;
            // Emitted only on a real change. A second disconnect still gets 200, with
            // was_connected false, but sends nothing to the sockets.
            if (was) emit m_world.zorvikStatusChanged(a.id);
            return Reply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("disconnected")},
                                                {QStringLiteral("was_connected"), was},
                                                {QStringLiteral("error"), QJsonValue()}});
        },
        Gate::planService);

    // The invited user's own account data (name and e-mail).
    authed("GET", QStringLiteral("/api/auth/user/"), [](Request &, Account &a) {
        // Shaped like the reply of the update route below, so a client can read both with the same
        // code.
        return Reply::json(
            200, QJsonObject{{QStringLiteral("id"), a.id},
                             {QStringLiteral("username"), a.username},
                             {QStringLiteral("email"), a.email},
                             {QStringLiteral("first_name"), a.profile.value(QLatin1String("first_name"))},
                             {QStringLiteral("last_name"), a.profile.value(QLatin1String("last_name"))}});
    });

    // Every field is optional, and one left out keeps its stored value. All checks come before the
    // first write, so a refused address leaves the names unchanged as well.
    authed("PATCH", QStringLiteral("/api/auth/user/update/"), [this](Request &r, Account &a) {
        Reply error;
        const auto body = JsonBody::object(r, error);
        if (!body) return error;
        Fields f(*body);
        const auto first = f.string(QStringLiteral("first_name"));
        const auto last = f.string(QStringLiteral("last_name"));
        const auto email = f.string(QStringLiteral("email"));
        if (f.failed()) return f.error();
        if (email) {
            // Only a rough test: there must be an "@" that is neither first nor last. "a@b"
            // passes, while "@b", "a@" and a blank string are refused.
            const QString e = email->trimmed();
            if (e.isEmpty() || !e.contains(QLatin1Char('@')) || e.startsWith(QLatin1Char('@')) ||
                e.endsWith(QLatin1Char('@')))
                return Reply::fieldError(QStringLiteral("email"),
                                         QStringLiteral("Enter a valid email address."));
            // Skips the caller's own account, so sending the current address again, or changing
            // just its case, is no conflict. Among other accounts "Ann@x" and "ann@x" count as the
            // same.
            for (const auto &other : std::as_const(m_world.accounts()))
                if (other.id != a.id && other.email.compare(e, Qt::CaseInsensitive) == 0)
                    return Reply::json(
                        400,
                        QJsonObject{{QStringLiteral("code"), QStringLiteral("email_exists")},
                                    {QStringLiteral("detail"), QStringLiteral("email_exists")},
                                    {QStringLiteral("email"),
                                     QJsonArray{QStringLiteral("user with this email already exists.")}}});
            a.email = e;
        }
        // Tests for presence, not content, so an empty string that gets this far clears the name.
        if (first) a.profile.insert(QStringLiteral("first_name"), first->trimmed());
        if (last) a.profile.insert(QStringLiteral("last_name"), last->trimmed());
        // Built from the stored account, so the client sees the trimmed values.
        return Reply::json(
            200, QJsonObject{{QStringLiteral("id"), a.id},
                             {QStringLiteral("username"), a.username},
                             {QStringLiteral("email"), a.email},
                             {QStringLiteral("first_name"), a.profile.value(QLatin1String("first_name"))},
                             {QStringLiteral("last_name"), a.profile.value(QLatin1String("last_name"))}});
    });
}

} // namespace devserver
