#pragma once

#include "address_pool.h"
#include "dev_settings.h"
#include "exit_registrar.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace devserver {

// A WireGuard configuration issued to one client: its key pair and address.
struct IssuedConf {
    QString privateKey;
    QString publicKey;
    QString address;
    bool isValid() const { return !publicKey.isEmpty(); }
};

struct QueltaClient {
    int id = 0;
    QString clientType = QStringLiteral("admin");
    QString vpnClientName;
    QString firstName, lastName, email, comments;
    bool acceptedTerms = false;
    bool authorizedEmail = false;
    bool isConnected = false;
    QString lastConnection; // empty = null
    QString createdAt;
    IssuedConf conf; // made on the first download
    QJsonObject toJson() const;
};

struct QueltaServer {
    int deviceId = 15;
    QString localIp;
    QJsonObject systemStatus;
    QJsonObject settings; // vpn_enabled, auto_updates, nightly_reboot, send_diagnostics
    QList<QueltaClient> clients;
};

struct Ticket {
    int id = 0;
    QString subject, category, description, status = QStringLiteral("open"), createdAt;
    QJsonObject extra; // device_id, app_version, os_version, platform
    QJsonObject toJson() const;
};

struct Account {
    int id = 0;
    QString username, email, password;
    QString plan, planDisplay;
    QStringList services;
    bool emailVerified = true;
    bool active = true;
    bool suspended = false;
    bool canceled = false;
    bool trialExpired = false;
    bool isFreePlan = false;
    bool restrictedToFree = false;
    bool paginateLists = false; // lists answer {"count", "results", …}
    int pageSize = 100;         // page length of those lists unless ?page_size= says otherwise
    int deviceLimit = 0;        // 0 = no limit
    QStringList devices;        // device ids signed in
    QJsonObject profile;        // first_name, last_name, phone, dni, address, city, provance, country
    std::optional<QueltaServer> quelta;
    bool invited = false; // has an invitation onto somebody's Quelta server
    QString invitedLocalIp;
    IssuedConf invitedConf;
    // An account made from an owner's invited client (0 = seeded on its own):
    // its configuration is that client's, and deleting the client revokes it.
    int invitedOwnerId = 0;
    int invitedClientId = 0;
    bool zorvikConnected = false;
    QString zorvikCountry;
    QList<Ticket> tickets;
    qint64 lastResendMs = 0;
    QHash<QString, IssuedConf> veldraConfs; // by device id (a new one replaces the old)

    // The 403 code that blocks this account's plan services, or empty.
    QString blockingCode() const;
    QJsonObject statusJson() const;
    QJsonObject userJson() const; // the "user" of a sign-in answer
    QJsonObject controlJson() const;
};

struct LogUpload {
    int id = 0;
    QString username;
    QString receivedAt;
    QJsonObject body;
};

// Everything the back end knows, on the one event loop (no locks needed:
// requests interleave only between handlers).
class World : public QObject {
    Q_OBJECT
public:
    World(DevSettings settings, QObject *parent = nullptr);

    // Reads the seed file; false with a reason on a bad file.
    bool loadSeed(const QString &path, QString &error);
    // Back to the seed: accounts, tokens, tickets, uploads; withdraws issued keys from the exit.
    void reset();
    // Start-up: the server's public key (settings, the exit, or a fresh one).
    bool prepareWireGuard(QString &error);

    DevSettings &settings() { return m_settings; }
    // Changes at every reset; a handler that waited compares it to know its account is still the same.
    int generation() const { return m_generation; }
    ExitRegistrar &exit() { return *m_exit; }

    // Accounts.
    Account *accountById(int id);
    Account *accountByLogin(const QString &usernameOrEmail);
    // The account an owner's invited client becomes (sign-in with the
    // client's e-mail and password). Appending may move every account:
    // references taken before the call are stale after it.
    Account &addInvitedAccount(const Account &owner, const QueltaClient &client, const QString &password);
    QList<Account> &accounts() { return m_accounts; }

    // Sessions and tokens.
    struct Tokens {
        QString access, refresh;
    };
    Tokens openSession(Account &a, const QString &deviceId);
    // A new access and refresh token for a valid refresh token; the old refresh token is spent.
    std::optional<Tokens> rotate(const QString &refresh, const QString &deviceId, int &accountId);
    // Account of a valid access token, or null.
    Account *accountForAccess(const QString &access);
    // Ends the session of a refresh token; false when it was unknown.
    bool endSession(const QString &refresh, const QString &deviceId);
    int expireTokens(int accountId, bool access, bool refresh);
    bool expireToken(const QString &token);

    // WireGuard configurations. `done` gets the conf, or an error text.
    using ConfDone = std::function<void(std::optional<IssuedConf>, QString error)>;
    void issueConf(ConfDone done);
    void withdrawConf(const IssuedConf &c);
    QString confText(const IssuedConf &c) const;

    // Support and diagnostics.
    int nextTicketId() { return ++m_ticketSeq; }
    int nextClientId() { return ++m_clientSeq; }
    int nextVeldraSessionId() { return ++m_veldraSeq; }
    QList<LogUpload> &uploads() { return m_uploads; }
    int nextUploadId() { return ++m_uploadSeq; }

    QJsonArray veldraCountries() const { return m_veldraCountries; }
    QJsonArray zorvikCountries() const { return m_zorvikCountries; }

signals:
    // An account's Zorvik status changed (the status sockets push it).
    void zorvikStatusChanged(int accountId);
    // Everything was reset (the status sockets close).
    void wasReset();

private:
    struct Session {
        int accountId = 0;
        QString deviceId;
        QString refresh;
        qint64 refreshExpiresMs = 0;
    };
    struct Access {
        int accountId = 0;
        QString refresh; // session it belongs to
        qint64 expiresMs = 0;
    };
    static QString newToken(int bytes);
    void applySeed();
    void forEachIssued(const std::function<void(const IssuedConf &)> &f) const;

    DevSettings m_settings;
    DevSettings m_initialSettings; // reset() goes back to these
    ExitRegistrar *m_exit;
    AddressPool m_pool;
    QString m_serverPublicKey;
    QJsonObject m_seed;
    QList<Account> m_accounts;
    QJsonArray m_veldraCountries, m_zorvikCountries;
    QHash<QString, Session> m_sessions; // by refresh token
    QHash<QString, Access> m_access;
    QList<LogUpload> m_uploads;
    int m_generation = 0;
    int m_ticketSeq = 0, m_clientSeq = 0, m_veldraSeq = 0, m_uploadSeq = 0;
};

} // namespace devserver
