// The managed VPN: country list and WireGuard configurations per country.
#include "dev_server.h"

namespace devserver {

namespace {
// Ignores case, so "de" finds "DE", and the first match wins. An empty object means not found,
// which the configuration route tests with isEmpty().
QJsonObject findCountry(const QJsonArray &countries, const QString &code) {
    for (const auto &c : countries)
        if (c.toObject().value(QLatin1String("code")).toString().compare(code, Qt::CaseInsensitive) == 0)
            return c.toObject();
    return {};
}
} // namespace

void DevServer::addVeldraRoutes() {
    authed(
        "GET", QStringLiteral("/veldra/countries/"),
        [this](Request &, Account &a) {
            QJsonArray out;
            for (const auto &v : m_world.veldraCountries()) {
                const auto c = v.toObject();
                // A country without a "free" entry counts as paid, here as well as in the
                // configuration route.
                const bool free = c.value(QLatin1String("free")).toBool(false);
                // "locked" is worked out per account: a paid country is locked for a restricted
                // account and open for any other, and a free one is never locked. It only informs
                // the client; the configuration route makes its own check.
                out.append(QJsonObject{{QStringLiteral("code"), c.value(QLatin1String("code"))},
                                       {QStringLiteral("name"), c.value(QLatin1String("name"))},
                                       {QStringLiteral("flag"), c.value(QLatin1String("flag"))},
                                       {QStringLiteral("free"), free},
                                       {QStringLiteral("locked"), a.restrictedToFree && !free}});
            }
            return Reply::json(200, QJsonObject{{QStringLiteral("restricted_to_free"), a.restrictedToFree},
                                                {QStringLiteral("countries"), out}});
        },
        Gate::planService);

    // The reply may come long after this handler has returned, so it goes through respond, which
    // every path calls exactly once.
    authedAsync(
        "POST", QStringLiteral("/veldra/conf/"),
        [this](Request &r, Account &a, Respond respond) {
            Reply error;
            const auto body = JsonBody::object(r, error);
            if (!body) return respond(error);
            Fields f(*body);
            const auto country = f.requiredString(QStringLiteral("country"));
            const auto bodyDevice = f.string(QStringLiteral("device_id"));
            if (f.failed()) return respond(f.error());
            // Later steps use the entry found here, so the reply carries the code as the list
            // spells it, not as the client typed it.
            const QJsonObject c = findCountry(m_world.veldraCountries(), country->trimmed());
            if (c.isEmpty())
                return respond(Reply::error(404, QStringLiteral("Unknown country \"%1\".").arg(*country),
                                            QStringLiteral("unknown_country")));
            // Tested before the refusal text, so a restricted account asking for a paid country
            // that is also unavailable is told to upgrade.
            if (a.restrictedToFree && !c.value(QLatin1String("free")).toBool(false))
                return respond(
                    Reply::json(403, QJsonObject{{QStringLiteral("code"), QStringLiteral("upgrade_required")},
                                                 {QStringLiteral("message"),
                                                  QStringLiteral("%1 is not included in your plan.")
                                                      .arg(c.value(QLatin1String("name")).toString())}}));
            // A country can be refused for other reasons (maintenance, capacity): the client shows our words.
            const QString refusal = c.value(QLatin1String("refusal")).toString();
            if (!refusal.isEmpty())
                return respond(Reply::json(
                    403, QJsonObject{{QStringLiteral("code"), QStringLiteral("country_unavailable")},
                                     {QStringLiteral("message"), refusal}}));
            // The device id in the body wins and the header is only the fallback. If both are
            // blank the key is the empty string, so all such requests of one account share a
            // single configuration slot.
            QString device = bodyDevice.value_or(QString()).trimmed();
            if (device.isEmpty()) device = QString::fromUtf8(r.header("x-device-id")).trimmed();
            // The callback gets the id and not the Account reference, because a reset of the world
            // before it runs could leave that reference dangling.
            const int accountId = a.id;
            // Remembers which state of the world this request belongs to, for the comparison in
            // the callback.
            const int generation = m_world.generation();
            const QString code = c.value(QLatin1String("code")).toString();
            m_world.issueConf([this, accountId, generation, device, code,
                               respond](std::optional<IssuedConf> conf, QString problem) {
                if (!conf)
                    return respond(Reply::error(503, QStringLiteral("No configuration: %1").arg(problem),
                                                QStringLiteral("conf_unavailable")));
                // The id alone is not enough: after a reset, an account with the same number may
                // exist again without having asked for this configuration. Both the generation and
                // the lookup must match.
                Account *owner =
                    m_world.generation() == generation ? m_world.accountById(accountId) : nullptr;
                if (!owner) {
                    // The configuration has already been issued but has no owner to be stored
                    // with, so it is handed back before the error goes out. Otherwise nothing
                    // would remember it for a later withdrawal.
                    m_world.withdrawConf(*conf);
                    return respond(Reply::error(409, QStringLiteral("The server was reset meanwhile."),
                                                QStringLiteral("reset")));
                }
                // One configuration per installation: a new one replaces the old peer.
                if (owner->veldraConfs.contains(device))
                    m_world.withdrawConf(owner->veldraConfs.value(device));
                // Has to follow the withdrawal above, since insert() overwrites the old entry that
                // withdrawConf() needs. Other devices of the account keep theirs.
                owner->veldraConfs.insert(device, *conf);
                respond(Reply::json(
                    200, QJsonObject{{QStringLiteral("conf"), m_world.confText(*conf)},
                                     {QStringLiteral("veldra_zorvik_id"), m_world.nextVeldraSessionId()},
                                     {QStringLiteral("country"), code}}));
            });
        },
        Gate::planService);
}

} // namespace devserver
