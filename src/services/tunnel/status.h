#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The last connected tunnel session, kept in the preferences store so a
// dashboard can tell after a restart what the tunnel was connected to.
struct SavedVpnSession {
    QString country; // the label given to the connect: a Veldra country code, "Quelta" or "Quelta-Invited"
    QString ip;      // endpoint address of the connected configuration
    int port = 0;    // endpoint port
    std::optional<qint64> sessionId;

    bool operator==(const SavedVpnSession &) const = default;
};

// Reads and writes the saved session. Keys: "vpn_last_country",
// "vpn_server_ip", "vpn_server_port" and "veldra_zorvik_id".
class VpnPrefs {
public:
    // Writes the country, address, port and session identifier, in that order.
    static QCoro::Task<void> saveSession(QString country, QString ip, int port, qint64 sessionId);
    // Writes the country only; the other keys keep what they held.
    static QCoro::Task<void> saveCountry(QString country);
    // None unless country, address and port are all stored; the identifier
    // is none when it was never stored.
    static QCoro::Task<std::optional<SavedVpnSession>> loadSession();
    // Removes country, address and port; the session identifier is left in place.
    static QCoro::Task<void> clearSession();
};
