// The control API for tests (only routed when "control_api" is on): reset,
// account state, token expiry, fault injection, status sockets, and what the
// clients uploaded.
#include "dev_server.h"

#include "status_sockets.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace devserver {

namespace {
// Finds the account named by the body's "username". The result comes back on two channels: a null
// pointer means that error holds the reply to send, and with an account error is left alone. A
// missing or non-string name is a field error, a name that matches no login is a 404. Callers have
// to return error on null and not go on.
Account *accountOf(World &world, const QJsonObject &body, Reply &error) {
    const auto name = body.value(QLatin1String("username"));
    if (!name.isString()) {
        error = Reply::fieldError(QStringLiteral("username"), QStringLiteral("This field is required."));
        return nullptr;
    }
    Account *a = world.accountByLogin(name.toString());
    if (!a)
        error = Reply::error(404, QStringLiteral("No account \"%1\".").arg(name.toString()),
                             QStringLiteral("not_found"));
    return a;
}

// accountId for an optional "username": -1 = all; 0 with an error when unknown.
int optionalAccount(World &world, const QJsonObject &body, Reply &error) {
    // The test is for the member's presence, not its value: {"username": null} goes on to
    // accountOf and is refused there, so a malformed name does not widen the request to all
    // accounts.
    if (!body.contains(QLatin1String("username"))) return -1;
    Account *a = accountOf(world, body, error);
    // This relies on no account having the id 0. Callers compare with 0 alone and hand -1 on to
    // the sockets as it is.
    return a ? a->id : 0;
}

// A handler of a JSON object body; anything else is refused.
std::function<Reply(Request &)> withJsonBody(std::function<Reply(const QJsonObject &)> f) {
    // The handler is moved into the returned closure, because the route calls it long after this
    // function has returned.
    return [f = std::move(f)](Request &r) {
        Reply error;
        // error is the reply only when object() yields no body, so f can count on having a JSON
        // object and needs no check of its own.
        const auto body = JsonBody::object(r, error);
        return body ? f(*body) : error;
    };
}

// POST account: changes the named account's flags, plan and services. Every
// member is checked first, so a refused change leaves the account as it was.
Reply applyAccountChange(World &world, const QJsonObject &body) {
    Reply error;
    Account *a = accountOf(world, body, error);
    if (!a) return error;
    // These two lists decide what is accepted, and the chain of names below decides what is
    // written. A new member needs an entry in both: listed here only, it would be accepted with a
    // 200 and change nothing.
    static const QStringList bools{QStringLiteral("email_verified"),     QStringLiteral("active"),
                                   QStringLiteral("suspended"),          QStringLiteral("canceled"),
                                   QStringLiteral("trial_expired"),      QStringLiteral("is_free_plan"),
                                   QStringLiteral("restricted_to_free"), QStringLiteral("paginate_lists"),
                                   QStringLiteral("zorvik_connected")};
    static const QStringList strings{QStringLiteral("plan"), QStringLiteral("plan_display"),
                                     QStringLiteral("zorvik_country")};
    // Check everything first: a refused change leaves the account as it was.
    for (auto it = body.begin(); it != body.end(); ++it) {
        const QString k = it.key();
        // The name picks the account and is not a change itself. Without this line it would be
        // refused below as an unknown member.
        if (k == QLatin1String("username")) continue;
        // Name and type have to fit together: "active": true passes, while "active": "yes" and
        // "device_limit": -1 are refused. The first member that fails ends the check, and its name
        // goes into the error.
        const bool ok = (bools.contains(k) && it->isBool()) || (strings.contains(k) && it->isString()) ||
                        (k == QLatin1String("device_limit") && it->isDouble() && it->toInt() >= 0) ||
                        (k == QLatin1String("services") && it->isArray());
        if (!ok) return Reply::fieldError(k, QStringLiteral("unknown member or wrong type"));
    }
    // Both old values are kept so that the signal below can depend on a real change and not on the
    // member merely being in the body.
    const bool zorvikBefore = a->zorvikConnected;
    const QString countryBefore = a->zorvikCountry;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const QString k = it.key();
        // toBool() gives false for a value that is not a bool. That does no harm here, as only the
        // branches for names in bools use b, and those were checked above.
        const bool b = it->toBool();
        if (k == QLatin1String("email_verified"))
            a->emailVerified = b;
        else if (k == QLatin1String("active"))
            a->active = b;
        else if (k == QLatin1String("suspended"))
            a->suspended = b;
        else if (k == QLatin1String("canceled"))
            a->canceled = b;
        else if (k == QLatin1String("trial_expired"))
            a->trialExpired = b;
        else if (k == QLatin1String("is_free_plan"))
            a->isFreePlan = b;
        else if (k == QLatin1String("restricted_to_free"))
            a->restrictedToFree = b;
        else if (k == QLatin1String("paginate_lists"))
            a->paginateLists = b;
        else if (k == QLatin1String("zorvik_connected"))
            a->zorvikConnected = b;
        else if (k == QLatin1String("plan"))
            a->plan = it->toString();
        else if (k == QLatin1String("plan_display"))
            a->planDisplay = it->toString();
        else if (k == QLatin1String("zorvik_country"))
            a->zorvikCountry = it->toString();
        else if (k == QLatin1String("device_limit"))
            a->deviceLimit = it->toInt();
        else if (k == QLatin1String("services")) {
            // The list is replaced, not merged: ["x"] leaves one service whatever was there
            // before, and [] leaves none.
            a->services.clear();
            for (const auto &s : it->toArray())
                a->services.append(s.toString());
        }
    }
    // The signal waits until the whole body is applied, so a receiver sees the final account, and
    // a change of both members gives one signal instead of two. Sending the values the account
    // already has gives none.
    if (a->zorvikConnected != zorvikBefore || a->zorvikCountry != countryBefore)
        emit world.zorvikStatusChanged(a->id);
    return Reply::json(200, a->controlJson());
}
} // namespace

// Each group builds its paths from the same control prefix. Handlers that take a JSON object go
// through withJsonBody, which refuses other bodies before they run; the rest are plain
// SyncHandlers on the request.
void DevServer::addControlRoutes() {
    addControlStateRoutes();
    addControlFaultRoutes();
    addControlSocketRoutes();
    addControlRecordRoutes();
}

// Reset, the accounts, their tokens and the world's settings.
void DevServer::addControlStateRoutes() {
    // Route paths are regular expressions, as the captures in the Quelta routes show, so the
    // prefix is escaped to match literally: a dot in it would otherwise match any character. The
    // prefix is read when the route is added, so changing the setting later does not move the
    // routes.
    const QString p = QRegularExpression::escape(m_world.settings().controlPrefix);
    route("POST", p + QStringLiteral("reset"), SyncHandler([this](Request &) {
              // The fault rules and the journal belong to the server and not to the world, so they
              // are emptied here beside m_world.reset(). State added to DevServer that a test must
              // not inherit from the one before needs its own line here.
              m_faults.clear();
              m_journal = QJsonArray();
              m_world.reset();
              return Reply::json(200, QJsonObject{{QStringLiteral("reset"), true}});
          }));

    route("GET", p + QStringLiteral("accounts"), SyncHandler([this](Request &) {
              QJsonArray out;
              for (const auto &a : std::as_const(m_world.accounts()))
                  out.append(a.controlJson());
              return Reply::json(200, out);
          }));

    route("POST", p + QStringLiteral("account"),
          withJsonBody([this](const QJsonObject &body) { return applyAccountChange(m_world, body); }));
    route("POST", p + QStringLiteral("expire"), withJsonBody([this](const QJsonObject &body) {
              // The default applies when kind is missing and also when it is not a string. An
              // unknown string is refused below.
              const QString kind = body.value(QLatin1String("kind")).toString(QStringLiteral("access"));
              if (kind != QLatin1String("access") && kind != QLatin1String("refresh") &&
                  kind != QLatin1String("all"))
                  return Reply::fieldError(QStringLiteral("kind"), QStringLiteral("access, refresh or all"));
              // A token given by itself takes precedence: username is then not needed, and kind is
              // checked but has no further effect. The count in the reply is 1 with a 200, or 0
              // with a 404.
              if (body.value(QLatin1String("token")).isString()) {
                  const bool found = m_world.expireToken(body.value(QLatin1String("token")).toString());
                  return Reply::json(found ? 200 : 404,
                                     QJsonObject{{QStringLiteral("expired"), found ? 1 : 0}});
              }
              Reply error;
              Account *a = accountOf(m_world, body, error);
              if (!a) return error;
              // Each flag excludes the opposite kind, which makes "all" switch on both: "access"
              // gives true, false; "refresh" gives false, true; "all" gives true, true.
              const int n = m_world.expireTokens(a->id, kind != QLatin1String("refresh"),
                                                 kind != QLatin1String("access"));
              return Reply::json(200, QJsonObject{{QStringLiteral("expired"), n}});
          }));

    route("POST", p + QStringLiteral("settings"), withJsonBody([this](const QJsonObject &body) {
              auto &s = m_world.settings();
              // The whole body is checked before the first assignment, so one bad member leaves
              // the three settings as they were. An empty object passes, changes nothing and so
              // serves to read the current values.
              for (auto it = body.begin(); it != body.end(); ++it)
                  if (!it->isDouble() || it->toDouble() < 0 ||
                      !QStringList{QStringLiteral("access_token_ttl_s"),
                                   QStringLiteral("refresh_token_ttl_s"), QStringLiteral("resend_cooldown_s")}
                           .contains(it.key()))
                      return Reply::fieldError(it.key(),
                                               QStringLiteral("unknown setting or not a number >= 0"));
              // The current value is passed as the default, so a member left out keeps its
              // setting: {"resend_cooldown_s": 0} changes the cooldown and neither of the
              // lifetimes.
              s.accessTokenTtlS = body.value(QLatin1String("access_token_ttl_s")).toDouble(s.accessTokenTtlS);
              s.refreshTokenTtlS =
                  body.value(QLatin1String("refresh_token_ttl_s")).toDouble(s.refreshTokenTtlS);
              s.resendCooldownS = body.value(QLatin1String("resend_cooldown_s")).toDouble(s.resendCooldownS);
              return Reply::json(200, QJsonObject{{QStringLiteral("access_token_ttl_s"), s.accessTokenTtlS},
                                                  {QStringLiteral("refresh_token_ttl_s"), s.refreshTokenTtlS},
                                                  {QStringLiteral("resend_cooldown_s"), s.resendCooldownS}});
          }));
}

// Fault injection.
void DevServer::addControlFaultRoutes() {
    const QString p = QRegularExpression::escape(m_world.settings().controlPrefix);
    route("POST", p + QStringLiteral("faults"), withJsonBody([this](const QJsonObject &body) {
              Reply error;
              // parse() either gives a rule or leaves the refusal in error, so nothing is added
              // for a bad body.
              auto rule = FaultRules::parse(body, error);
              if (!rule) return error;
              const int id = m_faults.add(*rule);
              return Reply::json(201, QJsonObject{{QStringLiteral("id"), id}});
          }));
    route("GET", p + QStringLiteral("faults"),
          SyncHandler([this](Request &) { return Reply::json(200, m_faults.toJson()); }));
    // This drops the whole set of rules. The id from the POST is not used by this route.
    route("DELETE", p + QStringLiteral("faults"), SyncHandler([this](Request &) {
              m_faults.clear();
              return Reply::empty(204);
          }));
}

// The status sockets: how many are open; close them, or send on them.
void DevServer::addControlSocketRoutes() {
    const QString p = QRegularExpression::escape(m_world.settings().controlPrefix);
    route("GET", p + QStringLiteral("ws"), SyncHandler([this](Request &) {
              return Reply::json(200, QJsonObject{{QStringLiteral("open"), m_sockets->count()}});
          }));
    route("POST", p + QStringLiteral("ws/close"), withJsonBody([this](const QJsonObject &body) {
              Reply error;
              const int account = optionalAccount(m_world, body, error);
              // Only 0 is a refusal. A -1, from a body without a username, goes on and closes the
              // sockets of all accounts.
              if (account == 0) return error;
              // Without a code the sockets close normally, with 1000. The range check below then
              // refuses 999 and 5000, for example, before a socket is touched.
              const int code =
                  body.value(QLatin1String("code")).toInt(int(QWebSocketProtocol::CloseCodeNormal));
              if (code < 1000 || code > 4999)
                  return Reply::fieldError(QStringLiteral("code"),
                                           QStringLiteral("a close code from 1000 to 4999"));
              const int n =
                  m_sockets->closeAll(account, code, body.value(QLatin1String("reason")).toString());
              return Reply::json(200, QJsonObject{{QStringLiteral("closed"), n}});
          }));
    route("POST", p + QStringLiteral("ws/send"), withJsonBody([this](const QJsonObject &body) {
              Reply error;
              const int account = optionalAccount(m_world, body, error);
              if (account == 0) return error;
              QString text;
              // A string in "text" is sent exactly as given, so a test can also send something
              // that is not valid JSON. It wins when "payload" is there too.
              if (body.value(QLatin1String("text")).isString())
                  text = body.value(QLatin1String("text")).toString();
              else if (body.contains(QLatin1String("payload")))
                  text = QString::fromUtf8(
                      QJsonDocument(
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("status")},
                                      {QStringLiteral("payload"), body.value(QLatin1String("payload"))}})
                          .toJson(QJsonDocument::Compact));
              else
                  return Reply::error(400, QStringLiteral("give \"text\" or \"payload\""),
                                      QStringLiteral("invalid"));
              return Reply::json(200,
                                 QJsonObject{{QStringLiteral("sent"), m_sockets->sendText(account, text)}});
          }));
}

// What the clients uploaded, the tickets and the requests seen.
void DevServer::addControlRecordRoutes() {
    const QString p = QRegularExpression::escape(m_world.settings().controlPrefix);
    route("GET", p + QStringLiteral("logs"), SyncHandler([this](Request &) {
              QJsonArray out;
              for (const auto &u : std::as_const(m_world.uploads()))
                  out.append(QJsonObject{{QStringLiteral("id"), u.id},
                                         {QStringLiteral("username"), u.username},
                                         {QStringLiteral("received_at"), u.receivedAt},
                                         {QStringLiteral("body"), u.body}});
              return Reply::json(200, out);
          }));

    route("GET", p + QStringLiteral("tickets"), SyncHandler([this](Request &) {
              QJsonArray out;
              for (const auto &a : std::as_const(m_world.accounts()))
                  for (const auto &t : a.tickets) {
                      // The order of the inserts matters, since insert() replaces a key that
                      // exists: a member of extra overrides the ticket's own field, and even
                      // username, when the names are equal.
                      QJsonObject o = t.toJson();
                      o.insert(QStringLiteral("username"), a.username);
                      for (auto it = t.extra.begin(); it != t.extra.end(); ++it)
                          o.insert(it.key(), it.value());
                      out.append(o);
                  }
              return Reply::json(200, out);
          }));

    route("GET", p + QStringLiteral("requests"), SyncHandler([this](Request &r) {
              // The value is fully decoded before the comparison, so path=%2Fapi%2F selects the
              // entries whose path is "/api/". The match is on the whole path, not on a prefix.
              const QString path = r.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
              // A missing and an empty path mean the same here: no filter, the whole journal.
              if (path.isEmpty()) return Reply::json(200, m_journal);
              QJsonArray out;
              // The const view keeps the loop from detaching the array, which would copy it just
              // to read it.
              for (const auto &e : std::as_const(m_journal))
                  if (e.toObject().value(QLatin1String("path")).toString() == path) out.append(e);
              return Reply::json(200, out);
          }));
    // Only the journal is forgotten. Fault rules, accounts and uploads stay, unlike with reset, so
    // a test can count requests from this point on without losing its setup.
    route("DELETE", p + QStringLiteral("requests"), SyncHandler([this](Request &) {
              m_journal = QJsonArray();
              return Reply::empty(204);
          }));
}

} // namespace devserver
