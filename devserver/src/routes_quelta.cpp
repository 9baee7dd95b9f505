// The personal Quelta server (clients, status, settings) and the invited user's configuration.
#include "dev_server.h"

#include <QDateTime>

namespace devserver {

namespace {
// Applies to the trimmed name, both for a new client and for a rename. QString counts UTF-16
// units, so a character outside the basic plane, such as an emoji, counts as two.
constexpr int kMaxNameLength = 64;
// The first capture is the device id, which queltaOf checks, and the second is the client id,
// which handlers read with params.at(1). Nine digits at most keep toInt() within an int: 999999999
// still fits. Changing the order or number of captures breaks both readers.
const QString kClientPath = QStringLiteral("/api/quelta/devices/(\\d{1,9})/clients/(\\d{1,9})/");

// The pointer leads into s.clients and is good only until that list grows, shrinks or is replaced.
// Code that answers later has to keep the id and search again. Null means that no client has this
// id.
QueltaClient *findClient(QueltaServer &s, int id) {
    for (auto &c : s.clients)
        if (c.id == id) return &c;
    return nullptr;
}

Reply noClient() {
    return Reply::error(404, QStringLiteral("No such client."), QStringLiteral("not_found"));
}

// WireGuard drops a session 180 s after its handshake; a peer that
// re-handshook within that is up.
constexpr qint64 kHandshakeFreshSec = 180;

// Steps are of 1024 and MiB is the largest unit: 1023 gives "1023 B", 1536 gives "1.5 KiB", and 3
// GiB gives "3072.0 MiB".
QString humanBytes(qint64 n) {
    if (n < 1024) return QStringLiteral("%1 B").arg(n);
    if (n < 1024 * 1024) return QStringLiteral("%1 KiB").arg(double(n) / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(double(n) / (1024 * 1024), 0, 'f', 1);
}
} // namespace

// Makes up the connected users when there is no real exit. The figures come only from the client's
// id and its place among the connected ones, so the same state gives the same list on each call
// and tests can compare it.
QJsonArray DevServer::seededConnectedUsers(const QueltaServer &s) {
    QJsonArray users;
    int n = 0;
    for (const auto &c : s.clients) {
        if (!c.isConnected) continue;
        // Counts only connected clients, so the first of them gets 11 as the last part of its
        // address, even when disconnected ones stand before it. The range is one reserved for
        // documentation.
        ++n;
        users.append(QJsonObject{
            {QStringLiteral("name"), c.vpnClientName},
            {QStringLiteral("remote_ip"), QStringLiteral("203.0.113.%1").arg(10 + n)},
            {QStringLiteral("virtual_ip"), c.conf.isValid() ? c.conf.address : QStringLiteral("—")},
            {QStringLiteral("bytes_received"), humanBytes(qint64(c.id) * 734003)},
            {QStringLiteral("bytes_sent"), humanBytes(qint64(c.id) * 91234)},
            {QStringLiteral("connected_since"), c.lastConnection.isEmpty() ? c.createdAt : c.lastConnection},
            {QStringLiteral("is_online"), true}});
    }
    return users;
}

// Builds the list from the peers the exit reports. It also writes isConnected and lastConnection
// back to the clients, which is why s is not const: reading the connected users brings the clients
// list up to date.
QJsonArray DevServer::liveConnectedUsers(QueltaServer &s, const QList<ExitPeer> &peers) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonArray users;
    for (auto &c : s.clients) {
        // Client and peer are joined by the public key. A client that has no configuration yet has
        // no key to compare, so it finds no peer and counts as offline.
        const ExitPeer *peer = nullptr;
        for (const auto &p : peers)
            if (c.conf.isValid() && p.publicKey == c.conf.publicKey) peer = &p;
        // A handshake time of 0 is not taken as a handshake at all. Otherwise the limit is
        // inclusive: with now at 1000, a handshake at 820 is online and one at 819 is not.
        const bool online =
            peer && peer->lastHandshakeSec > 0 && now - peer->lastHandshakeSec <= kHandshakeFreshSec;
        // The clients list follows what the exit sees as well.
        if (online && !c.isConnected)
            c.lastConnection =
                QDateTime::fromSecsSinceEpoch(peer->lastHandshakeSec, Qt::UTC).toString(Qt::ISODate);
        // This has to come after the test above, which needs the old state: lastConnection is set
        // only on the step from offline to online, so later handshakes of the same connection do
        // not move connected_since. It also has to come before the skip, so that clients gone
        // offline are marked as such.
        c.isConnected = online;
        if (!online) continue;
        // Cuts the port off the endpoint. The last colon is the one to look for, as IPv6 addresses
        // contain colons themselves: "[::1]:5000" becomes "::1" once the brackets are removed.
        // Without a colon, left(-1) keeps the whole string.
        QString remote = peer->endpoint;
        remote = remote.left(remote.lastIndexOf(QLatin1Char(':')))
                     .remove(QLatin1Char('['))
                     .remove(QLatin1Char(']'));
        users.append(
            QJsonObject{{QStringLiteral("name"), c.vpnClientName},
                        {QStringLiteral("remote_ip"), remote.isEmpty() ? QStringLiteral("—") : remote},
                        {QStringLiteral("virtual_ip"), c.conf.address},
                        {QStringLiteral("bytes_received"), humanBytes(peer->rxBytes)},
                        {QStringLiteral("bytes_sent"), humanBytes(peer->txBytes)},
                        {QStringLiteral("connected_since"), c.lastConnection},
                        {QStringLiteral("is_online"), true}});
    }
    return users;
}

// The common entry check of the routes on an account's own server. On null, error holds the 404 to
// send. The pointer leads into the account's own quelta member, so it must not be kept for a
// callback that runs later.
QueltaServer *DevServer::queltaOf(Account &a, const Request &r, Reply &error) {
    if (!a.quelta) {
        error = Reply::error(404, QStringLiteral("This account has no Quelta server."),
                             QStringLiteral("no_device"));
        return nullptr;
    }
    // Paths without a capture, such as the settings, have no params and skip this check. Where
    // there are captures, the first must be the device id, or the request is refused as if the
    // device did not exist.
    if (!r.params.isEmpty() && r.params.first().toInt() != a.quelta->deviceId) {
        error = Reply::error(404, QStringLiteral("No such device."), QStringLiteral("no_device"));
        return nullptr;
    }
    return &*a.quelta;
}

// Handlers for the own server start with queltaOf, and answer with its error before they look at a
// body. The invited route does without it, since its configuration may belong to a client on
// another account's server. The two groups that may have to wait for the exit answer through
// respond, and look the account up again when the result arrives.
void DevServer::addQueltaRoutes() {
    addQueltaClientListRoutes();
    addQueltaClientEditRoutes();
    addQueltaClientConfRoutes();
    addQueltaServerRoutes();
    addQueltaInvitedRoutes();
}

// The own server's clients: the list and a new one.
void DevServer::addQueltaClientListRoutes() {
    authed(
        "GET", QStringLiteral("/api/quelta/clients/"),
        [this](Request &r, Account &a) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            if (!s) return error;
            QJsonArray items;
            for (const auto &c : s->clients)
                items.append(c.toJson());
            return listReply(r, a, items);
        },
        Gate::planService);

    authed(
        "POST", QStringLiteral("/api/quelta/devices/(\\d{1,9})/clients/"),
        [this](Request &r, Account &a) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            if (!s) return error;
            const auto body = JsonBody::object(r, error);
            if (!body) return error;
            // The members are read first and the outcome is checked once, with failed(). Until
            // that check has passed, name must not be dereferenced: a missing required name leaves
            // it empty.
            Fields f(*body);
            // A body without client_type makes an admin client. For those, the name and e-mail
            // members further down are read but not stored.
            const QString type = f.string(QStringLiteral("client_type")).value_or(QStringLiteral("admin"));
            const auto name = f.requiredString(QStringLiteral("vpn_client_name"));
            const auto comments = f.string(QStringLiteral("comments"));
            const auto terms = f.boolean(QStringLiteral("accepted_terms"));
            const auto first = f.string(QStringLiteral("first_name"));
            const auto last = f.string(QStringLiteral("last_name"));
            const auto email = f.string(QStringLiteral("email"));
            const auto authorized = f.boolean(QStringLiteral("authorized_email"));
            const auto password = f.string(QStringLiteral("password"));
            if (f.failed()) return f.error();
            if (type != QLatin1String("admin") && type != QLatin1String("invited"))
                return Reply::fieldError(QStringLiteral("client_type"),
                                         QStringLiteral("\"admin\" or \"invited\""));
            if (name->trimmed().size() > kMaxNameLength)
                return Reply::fieldError(QStringLiteral("vpn_client_name"),
                                         QStringLiteral("at most %1 characters").arg(kMaxNameLength));
            // Names are compared trimmed and without regard to case, so " Laptop " is refused when
            // "laptop" exists.
            for (const auto &c : std::as_const(s->clients))
                if (c.vpnClientName.compare(name->trimmed(), Qt::CaseInsensitive) == 0)
                    return Reply::fieldError(QStringLiteral("vpn_client_name"),
                                             QStringLiteral("a client with this name exists"));
            // The client is put together in a local object and joins the list only after the last
            // check, so the refusals in the invited branch below leave the server's clients
            // unchanged.
            QueltaClient c;
            c.id = m_world.nextClientId();
            c.clientType = type;
            c.vpnClientName = name->trimmed();
            c.comments = comments.value_or(QString()).trimmed();
            c.acceptedTerms = terms.value_or(false);
            c.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
            if (type == QLatin1String("invited")) {
                // An invited client has to have an e-mail. The check asks only for an @ sign.
                if (!email || !email->contains(QLatin1Char('@')))
                    return Reply::fieldError(QStringLiteral("email"), QStringLiteral("an e-mail address"));
                c.firstName = first.value_or(QString()).trimmed();
                c.lastName = last.value_or(QString()).trimmed();
                c.email = email->trimmed();
                c.authorizedEmail = authorized.value_or(false);
                // A taken login matters only when an account is about to be made, which takes a
                // non-empty password. Without one, an invitation may carry the e-mail of an
                // existing account.
                if (password && !password->isEmpty() && m_world.accountByLogin(c.email))
                    return Reply::fieldError(QStringLiteral("email"), QStringLiteral("email_exists"));
            }
            s->clients.append(c);
            // The reply is built before the account is added. The call below gets c, the local
            // copy, and not the element in the list, so it does not depend on where that element
            // lies.
            const Reply created = Reply::json(201, c.toJson());
            // With a password the invitation is an account of its own that
            // signs in with the e-mail (`a` and `s` are stale after this).
            if (type == QLatin1String("invited") && password && !password->isEmpty())
                m_world.addInvitedAccount(a, c, *password);
            return created;
        },
        Gate::planService);
}

// One client: renamed or changed, removed.
void DevServer::addQueltaClientEditRoutes() {
    authed(
        "PATCH", kClientPath,
        [this](Request &r, Account &a) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            if (!s) return error;
            // c points into the clients list. That is fine here, as this handler answers at once
            // and neither adds nor removes a client.
            QueltaClient *c = findClient(*s, r.params.at(1).toInt());
            if (!c) return noClient();
            const auto body = JsonBody::object(r, error);
            if (!body) return error;
            Fields f(*body);
            const auto comments = f.string(QStringLiteral("comments"));
            const auto first = f.string(QStringLiteral("first_name"));
            const auto last = f.string(QStringLiteral("last_name"));
            const auto email = f.string(QStringLiteral("email"));
            const auto name = f.string(QStringLiteral("vpn_client_name"));
            const auto terms = f.boolean(QStringLiteral("accepted_terms"));
            const auto connected = f.boolean(QStringLiteral("is_connected"));
            // Read only so that it takes part in the failed() check. The value is dropped, and a
            // PATCH does not change a password.
            f.string(QStringLiteral("password"));
            if (f.failed()) return f.error();
            // A name that is left out is fine, but one that is empty after trimming is refused.
            // This check and the next stand before the first assignment, so a refused PATCH
            // changes nothing.
            if (name && (name->trimmed().isEmpty() || name->trimmed().size() > kMaxNameLength))
                return Reply::fieldError(QStringLiteral("vpn_client_name"),
                                         QStringLiteral("1 to %1 characters").arg(kMaxNameLength));
            // An empty e-mail passes on purpose of the first condition and clears the stored
            // address below. Anything else needs an @ sign.
            if (email && !email->trimmed().isEmpty() && !email->contains(QLatin1Char('@')))
                return Reply::fieldError(QStringLiteral("email"), QStringLiteral("an e-mail address"));
            if (comments) c->comments = comments->trimmed();
            if (first) c->firstName = first->trimmed();
            if (last) c->lastName = last->trimmed();
            if (email) c->email = email->trimmed();
            if (name) c->vpnClientName = name->trimmed();
            if (terms) c->acceptedTerms = *terms;
            // Lets a test switch the connection by hand. Setting true renews lastConnection even
            // when the client was connected already; setting false leaves it, so the time of the
            // last connection stays readable.
            if (connected) {
                c->isConnected = *connected;
                if (*connected) c->lastConnection = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
            }
            return Reply::json(200, c->toJson());
        },
        Gate::planService);

    authed(
        "DELETE", kClientPath,
        [this](Request &r, Account &a) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            if (!s) return error;
            const int id = r.params.at(1).toInt();
            for (int i = 0; i < s->clients.size(); ++i)
                if (s->clients[i].id == id) {
                    // The configuration lives in the element that removeAt() destroys, so it is
                    // withdrawn first. This also runs for a client whose configuration was never
                    // made, so withdrawConf has to cope with an empty one.
                    m_world.withdrawConf(s->clients[i].conf);
                    // The handler returns right after the removal, as the indexes behind i have
                    // shifted and the loop must not go on.
                    s->clients.removeAt(i);
                    return Reply::empty(204);
                }
            return noClient();
        },
        Gate::planService);
}

// What the client app downloads: a client's configuration and who is connected.
void DevServer::addQueltaClientConfRoutes() {
    // Each path has to call respond exactly once, either here or in the callback, or the client's
    // request stays without its answer.
    authedAsync(
        "GET", kClientPath + QStringLiteral("conf/"),
        [this](Request &r, Account &a, Respond respond) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            if (!s) return respond(error);
            const int id = r.params.at(1).toInt();
            QueltaClient *c = findClient(*s, id);
            if (!c) return respond(noClient());
            // Server and client are parameters and not captures, so the same lambda serves the
            // direct answer and the callback, which passes the objects it has found again.
            auto answer = [this](const QueltaServer &server, const QueltaClient &client) {
                return Reply::json(200, QJsonObject{{QStringLiteral("conf"), m_world.confText(client.conf)},
                                                    {QStringLiteral("local_ip"), server.localIp}});
            };
            // Keys are made once. Later downloads get the stored configuration, so a second one
            // does not cut off a device that already uses the first.
            if (c->conf.isValid()) return respond(answer(*s, *c));
            // The first download makes the client's keys and registers them on the exit.
            const int accountId = a.id;
            // The generation tells whether the world was reset while the keys were made. The ids
            // alone would not do: after a reset, the same id could belong to a newly seeded
            // account.
            const int generation = m_world.generation();
            // The callback gets ids instead of a, s and c, because accounts and clients may be
            // moved or deleted before it runs.
            m_world.issueConf([this, accountId, generation, id, respond,
                               answer](std::optional<IssuedConf> conf, QString problem) {
                if (!conf)
                    return respond(Reply::error(503, QStringLiteral("No configuration: %1").arg(problem),
                                                QStringLiteral("conf_unavailable")));
                Account *owner =
                    m_world.generation() == generation ? m_world.accountById(accountId) : nullptr;
                // Any of three things gives null here: a reset, an account without its server, or
                // a client deleted in the meantime.
                QueltaClient *client = owner && owner->quelta ? findClient(*owner->quelta, id) : nullptr;
                if (!client) {
                    // The new key has no client left to own it. Without this call it would remain
                    // registered on the exit with nothing to remove it later.
                    m_world.withdrawConf(*conf);
                    return respond(noClient());
                }
                // Two downloads can both find no configuration and each order one. The first
                // callback to run stores its own; the second gives its own back and answers with
                // the stored one, so both receive the same keys.
                if (client->conf.isValid())
                    m_world.withdrawConf(*conf); // a concurrent download made it first
                else
                    client->conf = *conf;
                respond(answer(*owner->quelta, *client));
            });
        },
        Gate::planService);

    authedAsync(
        "GET", QStringLiteral("/api/quelta/connected-users/"),
        [this](Request &r, Account &a, Respond respond) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            if (!s) return respond(error);
            // Without a real exit the answer is made up from the seeded state and goes out at
            // once, with no change to the clients.
            if (!m_world.exit().enabled()) return respond(listReply(r, a, seededConnectedUsers(*s)));
            // With a real exit, a client is connected when its key has a
            // fresh handshake there: what the exit sees, not what was seeded.
            const int accountId = a.id;
            const int generation = m_world.generation();
            // The request is captured by value, since listReply needs it after this handler has
            // returned.
            m_world.exit().readPeers([this, r, accountId, generation,
                                      respond](std::optional<QList<ExitPeer>> peers, QString problem) {
                Account *owner =
                    m_world.generation() == generation ? m_world.accountById(accountId) : nullptr;
                // A reset is tested before the failed read, so a request that meets both gets the
                // 409. Past this point owner and its server are known to exist.
                if (!owner || !owner->quelta)
                    return respond(Reply::error(409, QStringLiteral("The server was reset meanwhile."),
                                                QStringLiteral("reset")));
                if (!peers)
                    return respond(Reply::error(503,
                                                QStringLiteral("The exit cannot be read: %1").arg(problem),
                                                QStringLiteral("exit_unavailable")));
                // The peers are matched against the clients as they are now, not as they were when
                // the reading began, so one added or deleted meanwhile is treated rightly.
                respond(listReply(r, *owner, liveConnectedUsers(*owner->quelta, *peers)));
            });
        },
        Gate::planService);
}

// The own server itself: its status and its settings.
void DevServer::addQueltaServerRoutes() {
    authed(
        "GET", QStringLiteral("/api/quelta/system-status/"),
        [this](Request &r, Account &a) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            // The status is the stored object, sent as it is. The path has no capture, so the only
            // refusal from queltaOf is that of an account without a server.
            return s ? Reply::json(200, s->systemStatus) : error;
        },
        Gate::planService);

    authed(
        "GET", QStringLiteral("/api/quelta/settings/"),
        [this](Request &r, Account &a) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            return s ? Reply::json(200, s->settings) : error;
        },
        Gate::planService);

    authed(
        "PATCH", QStringLiteral("/api/quelta/settings/"),
        [this](Request &r, Account &a) {
            Reply error;
            QueltaServer *s = queltaOf(a, r, error);
            if (!s) return error;
            const auto body = JsonBody::object(r, error);
            if (!body) return error;
            // An empty object is refused here, unlike in the control API's settings, where it just
            // reads the values.
            if (body->isEmpty())
                return Reply::error(400, QStringLiteral("Nothing to change."), QStringLiteral("invalid"));
            for (auto it = body->begin(); it != body->end(); ++it) {
                // The stored object itself is the list of known settings. As unknown keys are
                // refused, a PATCH can change values but not add a key; a new setting has to be in
                // the account's initial settings.
                if (!s->settings.contains(it.key()))
                    return Reply::fieldError(it.key(), QStringLiteral("unknown setting"));
                if (!it.value().isBool())
                    return Reply::fieldError(it.key(), QStringLiteral("must be true or false"));
            }
            // A second loop, so that {"known": true, "unknown": true} is refused as a whole and
            // does not leave the first member changed.
            for (auto it = body->begin(); it != body->end(); ++it)
                s->settings.insert(it.key(), it.value());
            return Reply::json(200, s->settings);
        },
        Gate::planService);
}

// The invited account's configuration, from the owner's client.
void DevServer::addQueltaInvitedRoutes() {
    // The configuration of an invitation made from an owner's client: that
    // client's own (made on the first download by either side), with the
    // owner's LAN address. A deleted client answers 410: the invitation is
    // revoked and its key is already off the exit.
    auto invitedClientConf = [this](int ownerId, int clientId, Respond respond) {
        // Looks both up by id, so it can be called afresh in the callback. A client that is found
        // implies an owner with a server, which is why the callers test the client alone and may
        // then dereference the owner.
        auto clientOf = [this](int owner, int client) -> std::pair<Account *, QueltaClient *> {
            Account *o = m_world.accountById(owner);
            QueltaClient *c = o && o->quelta ? findClient(*o->quelta, client) : nullptr;
            return {o, c};
        };
        auto answer = [this](const Account &owner, const QueltaClient &client) {
            return Reply::json(200, QJsonObject{{QStringLiteral("conf"), m_world.confText(client.conf)},
                                                {QStringLiteral("local_ip"), owner.quelta->localIp}});
        };
        auto revoked = [] {
            return Reply::error(410, QStringLiteral("The invitation was revoked."),
                                QStringLiteral("invitation_revoked"));
        };
        const auto [owner, client] = clientOf(ownerId, clientId);
        // An owner that is gone, or has no server any more, ends in the same 410 as a deleted
        // client.
        if (!client) return respond(revoked());
        if (client->conf.isValid()) return respond(answer(*owner, *client));
        const int generation = m_world.generation();
        // The helper lambdas are captured by value because the call that created them has returned
        // by the time the result arrives. Capturing them by reference would leave them dangling.
        m_world.issueConf([this, ownerId, clientId, generation, respond, answer, revoked,
                           clientOf](std::optional<IssuedConf> conf, QString problem) {
            if (!conf)
                return respond(Reply::error(503, QStringLiteral("No configuration: %1").arg(problem),
                                            QStringLiteral("conf_unavailable")));
            // After a reset the lookup is skipped and both pointers are null, so the branch for a
            // revoked invitation below also covers that case.
            const auto [o, c] = m_world.generation() == generation ? clientOf(ownerId, clientId)
                                                                   : std::pair<Account *, QueltaClient *>{};
            if (!c) {
                m_world.withdrawConf(*conf);
                return respond(revoked());
            }
            // The owner and the invited user may download at the same time, as both routes fill
            // the same client. Whichever callback comes first stores its configuration, and the
            // other withdraws its own.
            if (c->conf.isValid())
                m_world.withdrawConf(*conf);
            else
                c->conf = *conf;
            respond(answer(*o, *c));
        });
    };

    authedAsync(
        "GET", QStringLiteral("/api/quelta/invited/conf/"),
        [this, invitedClientConf](Request &, Account &a, Respond respond) {
            if (!a.invited)
                return respond(Reply::error(404, QStringLiteral("No invitation for this account."),
                                            QStringLiteral("no_invitation")));
            // With an owner id, the configuration is kept on the owner's client and not on this
            // account. An id of 0 means there is no such owner, and the account holds its own in
            // invitedConf, handled below.
            if (a.invitedOwnerId) return invitedClientConf(a.invitedOwnerId, a.invitedClientId, respond);
            auto answer = [this](const Account &acc) {
                return Reply::json(200,
                                   QJsonObject{{QStringLiteral("conf"), m_world.confText(acc.invitedConf)},
                                               {QStringLiteral("local_ip"), acc.invitedLocalIp}});
            };
            // The first download makes the keys and stores them on the account; from then on this
            // line answers without asking the exit.
            if (a.invitedConf.isValid()) return respond(answer(a));
            const int accountId = a.id;
            const int generation = m_world.generation();
            m_world.issueConf([this, accountId, generation, respond, answer](std::optional<IssuedConf> conf,
                                                                             QString problem) {
                if (!conf)
                    return respond(Reply::error(503, QStringLiteral("No configuration: %1").arg(problem),
                                                QStringLiteral("conf_unavailable")));
                Account *owner =
                    m_world.generation() == generation ? m_world.accountById(accountId) : nullptr;
                // No owner's client is involved here, so a missing account is reported as a reset
                // with 409 and not as a revoked invitation. The unused key is withdrawn first.
                if (!owner) {
                    m_world.withdrawConf(*conf);
                    return respond(Reply::error(409, QStringLiteral("The server was reset meanwhile."),
                                                QStringLiteral("reset")));
                }
                // The same rule as for clients: the configuration stored first stays, a later one
                // is withdrawn, and the answer is read from the account in both cases.
                if (owner->invitedConf.isValid())
                    m_world.withdrawConf(*conf);
                else
                    owner->invitedConf = *conf;
                respond(answer(*owner));
            });
        },
        Gate::planService);
}

} // namespace devserver
