/*
 * Keeps the development back end's state in memory: accounts built from a JSON seed, the sessions
 * and access tokens of signed-in users, and the WireGuard configurations issued to clients.
 * loadSeed checks the seed and stores it, so reset can rebuild the accounts from the same object.
 * Sessions are keyed by refresh token and an access token names its session by that key, which is
 * how rotation and logout find it. issueConf takes an address and registers a peer with the exit;
 * withdrawConf undoes both. prepareWireGuard must succeed first, since it configures the address
 * pool and sets the server key that confText writes.
 */
#include "world.h"

#include <algorithm>

#include "wg_keys.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>

namespace devserver {

namespace {
// Wall-clock milliseconds since the epoch. Token expiry times are stored on this scale, so 0 lies
// in the past and marks a token as expired.
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}
QString isoNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
// Settings give lifetimes in seconds, fractions included: 0.5 becomes 500 ms. The cast drops
// anything below a millisecond.
qint64 ttlMs(double seconds) {
    return qint64(seconds * 1000.0);
}

// Lenient on purpose of seeding: a value that is missing or not an array gives an empty list, and
// an entry that is not text becomes an empty string.
QStringList stringList(const QJsonValue &v) {
    QStringList out;
    for (const auto &e : v.toArray())
        out.append(e.toString());
    return out;
}

// The id comes from the caller, not from the seed object. A seeded client has accepted the terms
// unless the seed says otherwise, while a default-constructed one has not. Its conf stays empty,
// so it has no key or address until one is issued.
QueltaClient clientFromSeed(const QJsonObject &o, int id) {
    QueltaClient c;
    c.id = id;
    c.clientType = o.value(QLatin1String("client_type")).toString(QStringLiteral("admin"));
    c.vpnClientName = o.value(QLatin1String("vpn_client_name")).toString();
    c.firstName = o.value(QLatin1String("first_name")).toString();
    c.lastName = o.value(QLatin1String("last_name")).toString();
    c.email = o.value(QLatin1String("email")).toString();
    c.comments = o.value(QLatin1String("comments")).toString();
    c.acceptedTerms = o.value(QLatin1String("accepted_terms")).toBool(true);
    c.isConnected = o.value(QLatin1String("is_connected")).toBool(false);
    c.lastConnection = o.value(QLatin1String("last_connection")).toString();
    c.createdAt = o.value(QLatin1String("created_at")).toString(isoNow());
    return c;
}
} // namespace

// The key and address are null until a configuration has been issued, and an empty lastConnection
// also goes out as null. The private key is left out; it leaves through confText.
QJsonObject QueltaClient::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("client_type"), clientType},
        {QStringLiteral("vpn_client_name"), vpnClientName},
        {QStringLiteral("first_name"), firstName},
        {QStringLiteral("last_name"), lastName},
        {QStringLiteral("email"), email},
        {QStringLiteral("comments"), comments},
        {QStringLiteral("accepted_terms"), acceptedTerms},
        {QStringLiteral("authorized_email"), authorizedEmail},
        {QStringLiteral("is_connected"), isConnected},
        {QStringLiteral("last_connection"),
         lastConnection.isEmpty() ? QJsonValue() : QJsonValue(lastConnection)},
        {QStringLiteral("created_at"), createdAt},
        {QStringLiteral("public_key"), conf.isValid() ? QJsonValue(conf.publicKey) : QJsonValue()},
        {QStringLiteral("address"), conf.isValid() ? QJsonValue(conf.address) : QJsonValue()},
    };
}

// The display texts come from two tables built on the first call. A category or status without an
// entry is shown as its raw value. The extra object is not part of this answer.
QJsonObject Ticket::toJson() const {
    static const QHash<QString, QString> categories{
        {QStringLiteral("connection"), QStringLiteral("Connection")},
        {QStringLiteral("payment"), QStringLiteral("Payment")},
        {QStringLiteral("account"), QStringLiteral("Account")},
        {QStringLiteral("app_bug"), QStringLiteral("App bug")},
        {QStringLiteral("other"), QStringLiteral("Other")}};
    static const QHash<QString, QString> statuses{
        {QStringLiteral("open"), QStringLiteral("Open")},
        {QStringLiteral("in_progress"), QStringLiteral("In progress")},
        {QStringLiteral("closed"), QStringLiteral("Closed")}};
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("category"), category},
        {QStringLiteral("category_display"), categories.value(category, category)},
        {QStringLiteral("description"), description},
        {QStringLiteral("status"), status},
        {QStringLiteral("status_display"), statuses.value(status, status)},
        {QStringLiteral("created_at"), createdAt},
    };
}

// The order decides which code wins when several states apply: a suspended account with an
// unverified e-mail answers account_suspended. An account that is active but has trialExpired set
// still ends at subscription_inactive.
QString Account::blockingCode() const {
    if (suspended) return QStringLiteral("account_suspended");
    if (!emailVerified) return QStringLiteral("email_not_verified");
    if (!active || canceled || trialExpired) return QStringLiteral("subscription_inactive");
    return {};
}

QJsonObject Account::statusJson() const {
    return QJsonObject{
        {QStringLiteral("suspended"), suspended},
        {QStringLiteral("requires_email_verification"), !emailVerified},
        {QStringLiteral("email_verified"), emailVerified},
        {QStringLiteral("active"), active},
        {QStringLiteral("canceled"), canceled},
        {QStringLiteral("trial_expired"), trialExpired},
        {QStringLiteral("is_free_plan"), isFreePlan},
        {QStringLiteral("plan"), plan},
    };
}

QJsonObject Account::userJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("username"), username},
        {QStringLiteral("email"), email},
        {QStringLiteral("plan"), plan},
        {QStringLiteral("services"), QJsonArray::fromStringList(services)},
        {QStringLiteral("requires_email_verification"), !emailVerified},
        {QStringLiteral("email_verified"), emailVerified},
        {QStringLiteral("active"), active},
        {QStringLiteral("is_free_plan"), isFreePlan},
    };
}

// Extends statusJson with the account's settings, devices, Quelta clients and Veldra
// configurations. The password and the private keys are not included. The two quelta_ members are
// absent, not null, for an account without a server, while blocking_code is null when nothing
// blocks it.
QJsonObject Account::controlJson() const {
    QJsonObject o = statusJson();
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("username"), username);
    o.insert(QStringLiteral("email"), email);
    o.insert(QStringLiteral("services"), QJsonArray::fromStringList(services));
    o.insert(QStringLiteral("restricted_to_free"), restrictedToFree);
    o.insert(QStringLiteral("paginate_lists"), paginateLists);
    o.insert(QStringLiteral("page_size"), pageSize);
    o.insert(QStringLiteral("device_limit"), deviceLimit);
    o.insert(QStringLiteral("devices"), QJsonArray::fromStringList(devices));
    o.insert(QStringLiteral("profile"), profile);
    o.insert(QStringLiteral("zorvik_connected"), zorvikConnected);
    o.insert(QStringLiteral("blocking_code"),
             blockingCode().isEmpty() ? QJsonValue() : QJsonValue(blockingCode()));
    if (quelta) {
        QJsonArray clients;
        for (const auto &c : quelta->clients)
            clients.append(c.toJson());
        o.insert(QStringLiteral("quelta_clients"), clients);
        o.insert(QStringLiteral("quelta_settings"), quelta->settings);
    }
    QJsonArray veldra;
    for (auto it = veldraConfs.begin(); it != veldraConfs.end(); ++it)
        veldra.append(QJsonObject{{QStringLiteral("device_id"), it.key()},
                                  {QStringLiteral("public_key"), it->publicKey},
                                  {QStringLiteral("address"), it->address}});
    o.insert(QStringLiteral("veldra_confs"), veldra);
    return o;
}

// m_initialSettings is copied from m_settings, not from the parameter, which has been moved from
// by then. This depends on m_settings being declared first in the class, because members are
// initialised in declaration order.
World::World(DevSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_initialSettings(m_settings),
      m_exit(new ExitRegistrar(m_settings.exit, this)) {}

// All checks run before m_seed is assigned, so a refused file leaves the present seed and accounts
// as they were and only sets the error text.
bool World::loadSeed(const QString &path, QString &error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        error = QStringLiteral("%1 is not a JSON object (%2)").arg(path, pe.errorString());
        return false;
    }
    const auto accounts = doc.object().value(QLatin1String("accounts"));
    if (!accounts.isArray() || accounts.toArray().isEmpty()) {
        error = QStringLiteral("%1 has no \"accounts\" list").arg(path);
        return false;
    }
    // Names are compared in lower case because accountByLogin ignores case: "Ana" and "ana" would
    // be two accounts that one login could not tell apart.
    QSet<QString> names;
    for (const auto &a : accounts.toArray()) {
        const auto o = a.toObject();
        const auto name = o.value(QLatin1String("username")).toString().toLower();
        if (name.isEmpty() || o.value(QLatin1String("password")).toString().isEmpty()) {
            error = QStringLiteral("every account needs a \"username\" and a \"password\"");
            return false;
        }
        if (names.contains(name)) {
            error = QStringLiteral("account \"%1\" is seeded twice").arg(name);
            return false;
        }
        names.insert(name);
    }
    m_seed = doc.object();
    applySeed();
    return true;
}

// Rebuilds the accounts from m_seed. The counters restart here, so the same seed gives the same
// ids after every reset: accounts count from 1 in seed order, and clients from 101 across all
// accounts.
void World::applySeed() {
    m_accounts.clear();
    m_clientSeq = 100;
    int id = 0;
    for (const auto &v : m_seed.value(QLatin1String("accounts")).toArray()) {
        const auto o = v.toObject();
        Account a;
        a.id = ++id;
        a.username = o.value(QLatin1String("username")).toString();
        a.email = o.value(QLatin1String("email")).toString(a.username + QStringLiteral("@quelta.test"));
        a.password = o.value(QLatin1String("password")).toString();
        a.plan = o.value(QLatin1String("plan")).toString();
        a.planDisplay = o.value(QLatin1String("plan_display")).toString(a.plan);
        a.services = stringList(o.value(QLatin1String("services")));
        a.emailVerified = o.value(QLatin1String("email_verified")).toBool(true);
        a.active = o.value(QLatin1String("active")).toBool(true);
        a.suspended = o.value(QLatin1String("suspended")).toBool(false);
        a.canceled = o.value(QLatin1String("canceled")).toBool(false);
        a.trialExpired = o.value(QLatin1String("trial_expired")).toBool(false);
        a.isFreePlan = o.value(QLatin1String("is_free_plan")).toBool(false);
        a.restrictedToFree = o.value(QLatin1String("restricted_to_free")).toBool(false);
        a.paginateLists = o.value(QLatin1String("paginate_lists")).toBool(false);
        // A missing page size means 100, and others are brought into 1 to 1000: 0 becomes 1 and
        // 5000 becomes 1000. This keeps a page from having no length.
        a.pageSize = std::clamp(o.value(QLatin1String("page_size")).toInt(100), 1, 1000);
        a.deviceLimit = o.value(QLatin1String("device_limit")).toInt(0);
        a.profile = o.value(QLatin1String("profile")).toObject();
        // Inserted after the profile is read, so a "plan" inside the seeded profile is replaced by
        // the account's display name for it.
        a.profile.insert(QStringLiteral("plan"), a.planDisplay);
        const auto q = o.value(QLatin1String("quelta"));
        // The presence of the object is what gives the account a server; an empty one is enough
        // and takes the defaults below.
        if (q.isObject()) {
            const auto qo = q.toObject();
            QueltaServer s;
            s.localIp = qo.value(QLatin1String("local_ip")).toString(QStringLiteral("192.168.1.20"));
            s.systemStatus = qo.value(QLatin1String("system_status")).toObject();
            // The address is written into the status as well, so both readouts name the same one
            // whatever the seeded status held.
            s.systemStatus.insert(QStringLiteral("local_ip"), s.localIp);
            s.settings = QJsonObject{{QStringLiteral("vpn_enabled"), true},
                                     {QStringLiteral("auto_updates"), true},
                                     {QStringLiteral("nightly_reboot"), false},
                                     {QStringLiteral("send_diagnostics"), false}};
            // Seeded settings are laid over the four defaults, so a seed need name just those that
            // differ from them.
            const auto seededSettings = qo.value(QLatin1String("settings")).toObject();
            for (auto it = seededSettings.begin(); it != seededSettings.end(); ++it)
                s.settings.insert(it.key(), it.value());
            for (const auto &c : qo.value(QLatin1String("clients")).toArray())
                s.clients.append(clientFromSeed(c.toObject(), ++m_clientSeq));
            a.quelta = s;
        }
        const auto inv = o.value(QLatin1String("invited"));
        if (inv.isObject()) {
            a.invited = true;
            a.invitedLocalIp =
                inv.toObject().value(QLatin1String("local_ip")).toString(QStringLiteral("192.168.1.20"));
        }
        const auto z = o.value(QLatin1String("zorvik"));
        if (z.isObject()) {
            a.zorvikConnected = z.toObject().value(QLatin1String("connected")).toBool(false);
            a.zorvikCountry = z.toObject().value(QLatin1String("country")).toString();
        }
        m_accounts.append(a);
    }
    m_veldraCountries = m_seed.value(QLatin1String("veldra_countries")).toArray();
    m_zorvikCountries = m_seed.value(QLatin1String("zorvik_countries")).toArray();
}

// Visits the three places where an account holds configurations: its server's clients, its own
// invitation and its Veldra devices. Empty ones are skipped in the first two. A new place to store
// a configuration has to be added here, or reset would leave its peer on the exit.
void World::forEachIssued(const std::function<void(const IssuedConf &)> &f) const {
    for (const auto &a : m_accounts) {
        if (a.quelta)
            for (const auto &c : a.quelta->clients)
                if (c.conf.isValid()) f(c.conf);
        if (a.invitedConf.isValid()) f(a.invitedConf);
        for (const auto &c : a.veldraConfs)
            f(c);
    }
}

void World::reset() {
    // Has to come before applySeed, which clears the accounts and with them the public keys needed
    // to remove the peers.
    forEachIssued([this](const IssuedConf &c) { m_exit->removePeer(c.publicKey); });
    m_pool.clear();
    m_sessions.clear();
    m_access.clear();
    m_uploads.clear();
    m_ticketSeq = m_veldraSeq = m_uploadSeq = 0;
    // Lets a handler that was waiting across the reset notice that its account pointer and ids
    // belong to the former state.
    ++m_generation;
    m_settings = m_initialSettings;
    applySeed();
    // Emitted last, so listeners that look at the world already find the seeded accounts and the
    // initial settings.
    emit wasReset();
}

// Settles the server key in this order: the one in the settings, the one read from the exit when
// that is enabled, then a generated one. The check at the end covers whichever source was used.
bool World::prepareWireGuard(QString &error) {
    if (!m_pool.configure(m_settings.clientPool)) {
        error = QStringLiteral("\"client_pool\" must be an IPv4 network between /8 and /30");
        return false;
    }
    if (!ExitRegistrar::validate(m_settings.exit, error)) return false;
    m_serverPublicKey = m_settings.serverPublicKey;
    if (m_serverPublicKey.isEmpty() && m_exit->enabled()) {
        auto key = m_exit->readPublicKey(5000, error);
        if (!key) return false;
        m_serverPublicKey = *key;
    }
    if (m_serverPublicKey.isEmpty())
        m_serverPublicKey = wgkeys::generate().publicKey; // a stand-in server: configurations stay valid
    if (!wgkeys::isValidKey(m_serverPublicKey)) {
        error = QStringLiteral("the server public key is not a WireGuard key");
        return false;
    }
    return true;
}

// The pointer leads into m_accounts, so it holds only until an account is added or the world is
// reset.
Account *World::accountById(int id) {
    for (auto &a : m_accounts)
        if (a.id == id) return &a;
    return nullptr;
}

// The id is one above the highest in use: with accounts 1 to 9 the new one is 10. The username is
// the client's e-mail, so both login forms are the same text. The owner and client ids are kept to
// find that client again later.
Account &World::addInvitedAccount(const Account &owner, const QueltaClient &client, const QString &password) {
    Account a;
    for (const auto &other : std::as_const(m_accounts))
        a.id = std::max(a.id, other.id);
    ++a.id;
    a.username = client.email;
    a.email = client.email;
    a.password = password;
    a.plan = QStringLiteral("invited");
    a.planDisplay = QStringLiteral("Invited");
    a.services = {QStringLiteral("Invited")};
    a.profile = QJsonObject{{QStringLiteral("first_name"), client.firstName},
                            {QStringLiteral("last_name"), client.lastName},
                            {QStringLiteral("plan"), a.planDisplay}};
    a.invited = true;
    a.invitedLocalIp = owner.quelta ? owner.quelta->localIp : QString();
    a.invitedOwnerId = owner.id;
    a.invitedClientId = client.id;
    // owner may itself be an element of m_accounts, so everything needed from it has been copied
    // before this append can move the list.
    m_accounts.append(a);
    return m_accounts.last();
}

// Matches the username or the e-mail without regard to case or surrounding spaces. The first match
// in list order wins, so seeded accounts come before those added later.
Account *World::accountByLogin(const QString &usernameOrEmail) {
    const auto key = usernameOrEmail.trimmed();
    for (auto &a : m_accounts)
        if (a.username.compare(key, Qt::CaseInsensitive) == 0 ||
            a.email.compare(key, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

// Draws from the system's secure generator. The URL-safe alphabet without padding lets a token
// stand in a header or address unescaped: 32 bytes give 43 characters.
QString World::newToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Adds a session without ending earlier ones, so one device can hold several at a time. The device
// list and its limit are not touched here.
World::Tokens World::openSession(Account &a, const QString &deviceId) {
    Tokens t{newToken(32), newToken(32)};
    m_sessions.insert(t.refresh,
                      Session{a.id, deviceId, t.refresh, nowMs() + ttlMs(m_settings.refreshTokenTtlS)});
    m_access.insert(t.access, Access{a.id, t.refresh, nowMs() + ttlMs(m_settings.accessTokenTtlS)});
    return t;
}

std::optional<World::Tokens> World::rotate(const QString &refresh, const QString &deviceId, int &accountId) {
    auto it = m_sessions.find(refresh);
    // The expiry moment itself already counts as expired, and a token forced to 0 by expireTokens
    // or expireToken fails here too.
    if (it == m_sessions.end() || it->refreshExpiresMs <= nowMs()) return std::nullopt;
    // A refresh token stays with the installation it was issued to.
    if (!deviceId.isEmpty() && !it->deviceId.isEmpty() && deviceId != it->deviceId) return std::nullopt;
    // Copied before the erase, which invalidates the iterator. The device id moves on with the
    // copy, so the new token stays bound to the same installation.
    Session s = *it;
    m_sessions.erase(it);
    Tokens t{newToken(32), newToken(32)};
    s.refresh = t.refresh;
    // The refresh lifetime starts again at each rotation, so a client that keeps refreshing in
    // time stays signed in.
    s.refreshExpiresMs = nowMs() + ttlMs(m_settings.refreshTokenTtlS);
    m_sessions.insert(t.refresh, s);
    // Access tokens of the spent refresh token move to the new one so logout still ends them.
    for (auto &acc : m_access)
        if (acc.refresh == refresh) acc.refresh = t.refresh;
    m_access.insert(t.access, Access{s.accountId, t.refresh, nowMs() + ttlMs(m_settings.accessTokenTtlS)});
    accountId = s.accountId;
    return t;
}

// Expired tokens are removed when they are next presented, not by a timer. The result is also null
// when the token's account no longer exists.
Account *World::accountForAccess(const QString &access) {
    auto it = m_access.find(access);
    if (it == m_access.end()) return nullptr;
    if (it->expiresMs <= nowMs()) {
        m_access.erase(it);
        return nullptr;
    }
    return accountById(it->accountId);
}

// Expiry is not checked, so an expired session can still be signed out and free its device.
bool World::endSession(const QString &refresh, const QString &deviceId) {
    auto it = m_sessions.find(refresh);
    if (it == m_sessions.end()) return false;
    const int accountId = it->accountId;
    // Both values are taken from the session before the loop erases it. The device recorded at
    // sign-in wins over the one in the request, which serves only for a session without one.
    const QString device = it->deviceId.isEmpty() ? deviceId : it->deviceId;
    // Signing out ends every session of this installation on the account and
    // frees its place under the device limit (a crashed client may have left one behind).
    QSet<QString> ended{refresh};
    for (auto s = m_sessions.begin(); s != m_sessions.end();) {
        // Without a device id only the given session ends; otherwise an empty id would match every
        // session of the account that has none.
        if (s.key() == refresh || (!device.isEmpty() && s->accountId == accountId && s->deviceId == device)) {
            ended.insert(s.key());
            s = m_sessions.erase(s);
        } else {
            ++s;
        }
    }
    // Access tokens carry the refresh token of their session, so those of all ended sessions go at
    // once and stop working before their own expiry.
    for (auto a = m_access.begin(); a != m_access.end();)
        a = ended.contains(a->refresh) ? m_access.erase(a) : std::next(a);
    if (Account *acc = accountById(accountId)) acc->devices.removeAll(device);
    return true;
}

// Expires the chosen kinds of token of one account and returns how many were changed. Entries
// already at 0 are not counted again. They stay in the tables and are refused on their next use.
int World::expireTokens(int accountId, bool access, bool refresh) {
    int n = 0;
    if (access)
        for (auto &a : m_access)
            if (a.accountId == accountId && a.expiresMs > 0) {
                a.expiresMs = 0;
                ++n;
            }
    if (refresh)
        for (auto &s : m_sessions)
            if (s.accountId == accountId && s.refreshExpiresMs > 0) {
                s.refreshExpiresMs = 0;
                ++n;
            }
    return n;
}

// Takes either kind of token and expires just that one. With an access token expired this way, the
// session's refresh token still works.
bool World::expireToken(const QString &token) {
    if (auto a = m_access.find(token); a != m_access.end()) {
        a->expiresMs = 0;
        return true;
    }
    if (auto s = m_sessions.find(token); s != m_sessions.end()) {
        s->refreshExpiresMs = 0;
        return true;
    }
    return false;
}

// Nothing is stored in an account here; done has to keep the configuration. It may run before this
// function returns, as it does when the pool is empty.
void World::issueConf(ConfDone done) {
    const auto address = m_pool.allocate();
    if (!address) {
        done(std::nullopt, QStringLiteral("the tunnel address pool is exhausted"));
        return;
    }
    const auto keys = wgkeys::generate();
    IssuedConf c{keys.privateKey, keys.publicKey, *address};
    // The configuration is captured by value because the answer may come after this function has
    // returned. If the exit refuses the peer, the address goes back to the pool.
    m_exit->addPeer(c.publicKey, c.address, [this, c, done](bool ok, const QString &error) {
        if (!ok) {
            m_pool.release(c.address);
            done(std::nullopt, error);
            return;
        }
        done(c, {});
    });
}

// Does nothing for a configuration that was never issued. The peer is removed before its address
// can be handed out again, so two peers are not given the same address.
void World::withdrawConf(const IssuedConf &c) {
    if (!c.isValid()) return;
    m_exit->removePeer(c.publicKey);
    m_pool.release(c.address);
}

// The text is made anew from the current settings, so a changed endpoint or DNS shows up in
// configurations issued earlier.
QString World::confText(const IssuedConf &c) const {
    return QStringLiteral("[Interface]\n"
                          "PrivateKey = %1\n"
                          "Address = %2/32\n"
                          "DNS = %3\n"
                          "\n"
                          "[Peer]\n"
                          "PublicKey = %4\n"
                          "AllowedIPs = %5\n"
                          "Endpoint = %6\n"
                          "PersistentKeepalive = 25\n")
        .arg(c.privateKey, c.address, m_settings.dns, m_serverPublicKey, m_settings.allowedIps,
             m_settings.endpoint);
}

} // namespace devserver
