#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// The user's connection settings of every plan, read from the preferences
// store on each call (nothing is kept in memory).
//
// | key                                  | type   | default |
// |--------------------------------------|--------|---------|
// | veldra_split_allowed_apps            | list   | empty   |
// | veldra_split_excluded_apps (legacy)  | list   | removed on first read of the allowed list |
// | veldra_auto_reconnect_last_country   | bool   | true    |
// | veldra_last_connected_country        | text   | none    |
// | veldra_send_diagnostics              | bool   | false   |
// | zorvik_send_diagnostics              | bool   | false   |
// | invited_send_diagnostics             | bool   | false   |
// | quelta_split_tunnel                  | bool   | false   |
// | invited_split_tunnel                 | bool   | false   |
// | invited_server_ip                    | text   | none    |
class VeldraSettingsPrefs {
public:
    // Trimmed, without empty entries and without repeats (first one kept).
    static QCoro::Task<QStringList> getAllowedApps();

    static QCoro::Task<bool> getAutoReconnectLast();
    static QCoro::Task<void> setAutoReconnectLast(bool value);

    // Stored lower-cased; none when absent or only white space.
    static QCoro::Task<std::optional<QString>> getLastConnectedCountry();
    static QCoro::Task<void> setLastConnectedCountry(QString code);

    static QCoro::Task<bool> getVeldraSendDiagnostics();
    static QCoro::Task<void> setVeldraSendDiagnostics(bool value);
    static QCoro::Task<bool> getZorvikSendDiagnostics();
    static QCoro::Task<bool> getInvitedSendDiagnostics();
    static QCoro::Task<void> setInvitedSendDiagnostics(bool value);

    static QCoro::Task<bool> getQueltaSplitTunnel();
    static QCoro::Task<bool> getInvitedSplitTunnel();
    static QCoro::Task<void> setInvitedSplitTunnel(bool value);

    // Stored trimmed; a missing or blank address removes the key.
    static QCoro::Task<std::optional<QString>> getInvitedServerIp();
    static QCoro::Task<void> setInvitedServerIp(std::optional<QString> ip);
};
