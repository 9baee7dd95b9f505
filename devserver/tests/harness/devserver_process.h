#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// Starts quelta-devserver for a test (loopback, ephemeral port, control API on,
// the repository's seed accounts) and stops it with SIGTERM at the end.
// The HTTP helpers block on a local event loop: test code only.
class DevServerProcess {
public:
    struct Response {
        int status = 0; // 0 when no HTTP answer came
        QByteArray body;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QList<QPair<QByteArray, QByteArray>> headers;
        QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
        QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
        QByteArray header(const QByteArray &name) const;
    };
    struct Session {
        QString access;
        QString refresh;
        QJsonObject user;
    };

    // `settings` are merged over the test defaults ({"control_api": true, "status_push_interval_s": 0}).
    explicit DevServerProcess(const QJsonObject &settings = {}, const QString &seedFile = {});
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess &) = delete;
    DevServerProcess &operator=(const DevServerProcess &) = delete;

    bool start(QString *error = nullptr);
    // SIGTERM and wait; returns the exit code, or -1 when it had to be killed.
    int stop(int waitMs = 5000);
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    QString baseUrl() const { return m_base; }
    QUrl url(const QString &pathAndQuery) const { return QUrl(m_base + pathAndQuery); }
    QString stderrText() const;

    Response request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                     const QList<QPair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 10000);
    Response get(const QString &path, const QString &token = {});
    Response send(const QByteArray &method, const QString &path, const QJsonObject &body,
                  const QString &token = {});
    // Signs in; an empty session when the answer is not 200.
    Session login(const QString &username, const QString &password,
                  const QString &deviceId = QStringLiteral("test-device"));
    // Control API: path relative to "/__control/".
    Response control(const QByteArray &method, const QString &what, const QJsonObject &body = {});

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_base;
    QJsonObject m_settings;
    QString m_seed;
    QNetworkAccessManager m_nam;
};
