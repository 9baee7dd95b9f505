/*
 * Runs the dev server as a child process and talks to it over HTTP for tests. `start()` writes the
 * settings file, launches the server and takes the base address from its first output line;
 * requests depend on that address, so a successful start has to come first. The other HTTP helpers
 * all end in `request()`, which waits on a local event loop and returns a plain copy of the
 * answer. `stop()` ends the child and reports how it exited.
 */
#include "harness/devserver_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkRequest>
#include <QTimer>

#include <csignal>

// HTTP header names ignore case. The first match wins, and a missing header gives the same empty
// result as one with an empty value.
QByteArray DevServerProcess::Response::header(const QByteArray &name) const {
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

DevServerProcess::DevServerProcess(const QJsonObject &settings, const QString &seedFile)
    : m_seed(seedFile.isEmpty() ? QStringLiteral(QUELTA_DEVSERVER_SEED) : seedFile) {
    m_settings =
        QJsonObject{{QStringLiteral("control_api"), true}, {QStringLiteral("status_push_interval_s"), 0}};
    // A caller's value replaces the default of the same name as a whole: passing only
    // `status_push_interval_s` = 5 keeps `control_api` true. Nested objects are not merged.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        m_settings.insert(it.key(), it.value());
}

DevServerProcess::~DevServerProcess() {
    // Runs before the members are destroyed, so the server can shut down while its settings folder
    // still exists.
    stop();
}

bool DevServerProcess::start(QString *error) {
    const QString settingsPath = m_dir.filePath(QStringLiteral("settings.json"));
    QFile f(settingsPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(m_settings).toJson()) < 0) {
        if (error) *error = QStringLiteral("cannot write the settings file");
        return false;
    }
    // Closing flushes the buffered text to disk before the child opens the file.
    f.close();
    m_process.setProgram(QStringLiteral(QUELTA_DEVSERVER_BIN));
    // Port 0 lets the system pick a free port, which is why the address must be read back from the
    // output.
    m_process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), m_seed,
                            QStringLiteral("--settings"), settingsPath, QStringLiteral("--quiet")});
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        if (error) *error = m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    // Waits in slices of 100 ms until a full line arrives, the server exits or ten seconds pass.
    // Checking the state ends the wait early when the server dies at startup.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running && !deadline.hasExpired())
        m_process.waitForReadyRead(100);
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!line.startsWith(QLatin1String("http://"))) {
        if (error) *error = QStringLiteral("no address line; stderr: %1").arg(stderrText());
        // The child may still be running here; `stop()` or the destructor ends it.
        return false;
    }
    m_base = line;
    return true;
}

int DevServerProcess::stop(int waitMs) {
    // Also protects the signal below: without a child the process id is 0, and `kill(0, …)` would
    // signal the test's own process group.
    if (m_process.state() == QProcess::NotRunning) return m_process.exitCode();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(waitMs)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        return -1;
    }
    // A server that dies from the signal instead of handling it counts as a crash exit and gives
    // -1, so 0 means an orderly shutdown.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString DevServerProcess::stderrText() const {
    // Reading empties the buffer, so each call returns only what arrived since the last one, and
    // `start()` uses it up in its error message. The cast is needed because the read is not const.
    return QString::fromUtf8(const_cast<QProcess &>(m_process).readAllStandardError());
}

DevServerProcess::Response DevServerProcess::request(const QByteArray &method, const QString &path,
                                                     const QByteArray &body,
                                                     const QList<QPair<QByteArray, QByteArray>> &headers,
                                                     int timeoutMs) {
    QNetworkRequest req(url(path));
    req.setTransferTimeout(timeoutMs);
    for (const auto &h : headers)
        req.setRawHeader(h.first, h.second);
    // A caller's own content type wins, and an empty body gets none.
    if (!body.isEmpty() && !req.hasRawHeader("Content-Type"))
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = m_nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer timeout restarts whenever data moves, so a slow trickle could outlast it. This
    // timer limits the whole wait, 12 seconds with the default of 10000 ms.
    QTimer::singleShot(timeoutMs + 2000, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    Response r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An unfinished reply has no error yet, so it is reported as a timeout. Status, error, body
    // and headers are all copied before `abort()`, which would change the error and close the
    // reply.
    r.error = reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
    r.body = reply->readAll();
    for (const auto &h : reply->rawHeaderPairs())
        r.headers.append({h.first, h.second});
    reply->abort();
    reply->deleteLater();
    return r;
}

DevServerProcess::Response DevServerProcess::get(const QString &path, const QString &token) {
    QList<QPair<QByteArray, QByteArray>> headers;
    // An empty token sends no header at all, so a test can make a request without signing in.
    if (!token.isEmpty()) headers.append({"Authorization", "Bearer " + token.toLatin1()});
    return request("GET", path, {}, headers);
}

DevServerProcess::Response DevServerProcess::send(const QByteArray &method, const QString &path,
                                                  const QJsonObject &body, const QString &token) {
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    if (!token.isEmpty()) headers.append({"Authorization", "Bearer " + token.toLatin1()});
    // An empty object is still sent as `{}`.
    return request(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

DevServerProcess::Session DevServerProcess::login(const QString &username, const QString &password,
                                                  const QString &deviceId) {
    QJsonObject body{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
    // An empty id leaves the member out instead of sending an empty string.
    if (!deviceId.isEmpty()) body.insert(QStringLiteral("device_id"), deviceId);
    body.insert(QStringLiteral("platform"), QStringLiteral("linux"));
    const auto r = send("POST", QStringLiteral("/api/login/"), body);
    if (r.status != 200) return {};
    const auto o = r.object();
    return Session{o.value(QLatin1String("token")).toString(), o.value(QLatin1String("refresh")).toString(),
                   o.value(QLatin1String("user")).toObject()};
}

DevServerProcess::Response DevServerProcess::control(const QByteArray &method, const QString &what,
                                                     const QJsonObject &body) {
    // `body` is ignored for these two methods.
    if (method == "GET" || method == "DELETE") return request(method, QStringLiteral("/__control/") + what);
    return send(method, QStringLiteral("/__control/") + what, body);
}
