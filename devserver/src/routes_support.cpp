// Support tickets, diagnostics uploads and the public probe endpoints.
#include "dev_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace devserver {

namespace {
// Both limits are compared with QString::size(), which counts UTF-16 units, so a character outside
// the basic plane, such as most emoji, counts as two.
constexpr int kMaxSubject = 120;
constexpr int kMaxDescription = 2000;
// The order here is also the order in which the error text lists the permitted values.
const QStringList kCategories{QStringLiteral("connection"), QStringLiteral("payment"),
                              QStringLiteral("account"), QStringLiteral("app_bug"), QStringLiteral("other")};

// Without the conversion, an IPv4 caller reaching a dual-stack listener would be reported in the
// "::ffff:" form. Real IPv6 peers fail the conversion and keep their own notation.
QString callerAddress(const QHostAddress &peer) {
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok); // a v4-mapped v6 address reads as plain IPv4
    return ok ? QHostAddress(v4).toString() : peer.toString();
}
} // namespace

void DevServer::addSupportRoutes() {
    authed("GET", QStringLiteral("/api/tickets/"), [this](Request &r, Account &a) {
        QJsonArray items;
        // Tickets are appended as they are created, so walking the list backwards gives the order
        // without sorting by date.
        for (auto it = a.tickets.crbegin(); it != a.tickets.crend(); ++it) // newest first
            items.append(it->toJson());
        return listReply(r, a, items);
    });

    authed("POST", QStringLiteral("/api/tickets/"), [this](Request &r, Account &a) {
        Reply error;
        const auto body = JsonBody::object(r, error);
        if (!body) return error;
        Fields f(*body);
        const auto subject = f.requiredString(QStringLiteral("subject"));
        const auto category = f.requiredString(QStringLiteral("category"));
        const auto description = f.requiredString(QStringLiteral("description"));
        QJsonObject extra;
        // Optional fields are copied only when present, so extra holds no empty placeholders. The
        // loop runs before f.failed() so that this one check covers these fields too.
        for (const char *key : {"device_id", "app_version", "os_version", "platform"})
            if (const auto v = f.string(QLatin1String(key))) extra.insert(QLatin1String(key), *v);
        if (f.failed()) return f.error();
        // Compared exactly, so "Payment" is refused while "payment" passes.
        if (!kCategories.contains(*category))
            return Reply::fieldError(QStringLiteral("category"),
                                     QStringLiteral("one of %1").arg(kCategories.join(u", ")));
        // Measured before the trimming below, on the value as f returned it.
        if (subject->size() > kMaxSubject)
            return Reply::fieldError(QStringLiteral("subject"),
                                     QStringLiteral("at most %1 characters").arg(kMaxSubject));
        if (description->size() > kMaxDescription)
            return Reply::fieldError(QStringLiteral("description"),
                                     QStringLiteral("at most %1 characters").arg(kMaxDescription));
        Ticket t;
        // Taken only after all checks have passed, so a refused request uses up no ticket number.
        t.id = m_world.nextTicketId();
        t.subject = subject->trimmed();
        t.category = *category;
        t.description = description->trimmed();
        t.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        t.extra = extra;
        a.tickets.append(t);
        return Reply::json(201, t.toJson());
    });

    authed("POST", QStringLiteral("/api/app/logs/"), [this](Request &r, Account &a) {
        Reply error;
        const auto body = JsonBody::object(r, error);
        if (!body) return error;
        Fields f(*body);
        // The value itself is not needed, since the whole body is stored below; the call only
        // makes sure that "logs" is there.
        f.requiredString(QStringLiteral("logs"), true);
        for (const char *key :
             {"device_id", "os_version", "app_version", "platform", "service", "trigger", "sent_at"})
            f.string(QLatin1String(key));
        if (f.failed()) return f.error();
        // These two are read straight from the body because they are numbers, not strings. A
        // missing key and an explicit null are both fine, while a quoted "7" is refused.
        for (const char *key : {"quelta_device_id", "quelta_client_id"}) {
            const auto v = body->value(QLatin1String(key));
            if (!v.isUndefined() && !v.isNull() && !v.isDouble())
                return Reply::fieldError(QLatin1String(key), QStringLiteral("an integer or null"));
        }
        LogUpload u;
        u.id = m_world.nextUploadId();
        u.username = a.username;
        u.receivedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        u.body = *body;
        // The upload is kept in memory first. Writing the file is an extra: if the directory or
        // the file cannot be created, the client still gets its 201.
        m_world.uploads().append(u);
        const QString dir = m_world.settings().uploadDir;
        // An empty uploadDir turns the files off. mkpath() also creates missing parents and
        // succeeds if the directory already exists.
        if (!dir.isEmpty() && QDir().mkpath(dir)) {
            // The file name is ours, never from the request.
            QSaveFile file(
                QDir(dir).filePath(QStringLiteral("upload-%1.json").arg(u.id, 5, 10, QLatin1Char('0'))));
            // QSaveFile writes to a temporary file and puts it in place at commit(), so a reader
            // of the directory never finds a half-written record. Upload 7 becomes
            // upload-00007.json; ids above 99999 simply get longer names.
            if (file.open(QIODevice::WriteOnly)) {
                // Works on a copy, so the body kept in memory stays as the client sent it. The
                // inserts replace any keys of the same name in the request, so both values in the
                // file are the server's.
                QJsonObject record = *body;
                record.insert(QStringLiteral("_username"), u.username);
                record.insert(QStringLiteral("_received_at"), u.receivedAt);
                file.write(QJsonDocument(record).toJson());
                file.commit();
            }
        }
        return Reply::json(201,
                           QJsonObject{{QStringLiteral("id"), u.id}, {QStringLiteral("received"), true}});
    });
}

void DevServer::addPublicRoutes() {
    // Stand-ins for the public endpoints of the client's settings.
    route("GET", QStringLiteral("/generate_204"), SyncHandler([](Request &) { return Reply::empty(204); }));

    route("GET", QStringLiteral("/hotspot-detect.html"), SyncHandler([](Request &) {
              Reply r;
              // Set by hand, as this reply is HTML and not built through Reply::json.
              r.contentType = "text/html";
              r.body = "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>";
              return r;
          }));

    route("GET", QStringLiteral("/ip/?"), SyncHandler([this](Request &r) {
              // A configured value replaces the caller's real address for everyone, which lets a
              // test present a chosen address.
              const QString fixed = m_world.settings().ipEchoFixed;
              const QString ip = fixed.isEmpty() ? callerAddress(r.peer) : fixed;
              // JSON is sent only for exactly format=json; any other value, or none, gets the bare
              // address as plain text.
              if (r.query.queryItemValue(QStringLiteral("format")) == QLatin1String("json"))
                  return Reply::json(200, QJsonObject{{QStringLiteral("ip"), ip}});
              Reply text;
              text.contentType = "text/plain";
              text.body = ip.toLatin1();
              return text;
          }));
}

} // namespace devserver
