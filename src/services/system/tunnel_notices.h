#pragma once

#include "core/observable.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

// Desktop notifications of what happened to the tunnel, whatever the plan:
// it dropped (with the cause in words: the network went, the tunnel helper
// stopped, the server stopped answering), it came back, the kill switch
// holds, the back end ended the session. Each kind has one notification that
// the next one replaces (the tunnel's, the session's) instead of a stack.
// Changes the client makes itself (a connect, the user's disconnect) are not
// news. The user turns them off with the preference "desktop_notifications"
// (default on).
class TunnelNotices : public QObject {
    Q_OBJECT
public:
    static inline const QString kEnabledKey = QStringLiteral("desktop_notifications");
    // Notification ids: one per kind, so a new one replaces the last.
    static inline const QString kTunnelId = QStringLiteral("tunnel");
    static inline const QString kSessionId = QStringLiteral("session");

    static TunnelNotices &instance();
    static bool enabled();
    static void setEnabled(bool on);

    // Follows the tunnel service from now on (once, at start-up).
    void start();
    // The back end ended the session (the client is back at the login page).
    void sessionEndedByServer();
    void resetForTests();

private:
    TunnelNotices() = default;
    void onStatus(const QString &status);
    void onBlocking(bool on);
    bool madeByTheClient() const;
    QString dropCause() const;
    void post(const QString &id, const QString &titleKey, const QString &body);

    bool m_started = false;
    QString m_last = QStringLiteral("disconnected");
    bool m_dropped = false;
    bool m_portalTold = false; // the sign-in page in the way was announced
    QMetaObject::Connection m_portalConn;
    QString m_dropText;
    QElapsedTimer m_sinceTransition;
    Subscription m_statusSub;
    Subscription m_blockingSub;
    Subscription m_transitionSub;
};
