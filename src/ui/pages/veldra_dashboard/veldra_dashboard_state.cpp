/*
 * Derives display values from the dashboard state without changing it: tunnel activity, the
 * current country, country order and byte-count text.
 */
#include "pages/veldra_dashboard/veldra_dashboard_state.h"

#include "tunnel/vpn_transition.h"

bool VeldraDashboardState::_isTransitioningVpn() const {
    return _changingConnection || _connectingCountryCode.has_value() || _disconnectingNow ||
           VpnTransition::active.value();
}

// Folds case on both sides, so a listed DE matches a stored de; a code missing from the list gives
// nullopt.
std::optional<CountryItem> VeldraDashboardState::_selectedCountry() const {
    const QString wanted = _country.value_or(QString()).toLower();
    for (const CountryItem &c : _countries)
        if (c.code.toLower() == wanted) return c;
    return std::nullopt;
}

QList<CountryItem> VeldraDashboardState::orderedCountries() const {
    QList<CountryItem> available, blocked;
    for (const CountryItem &c : _countries)
        (isAvailable(c) ? available : blocked).append(c);
    return available + blocked;
}

// 1572864 is past kMB and gives "1.5 MB"; 1536 falls through to the last line and rounds to "2
// KB".
QString VeldraDashboardState::_formatBytes(qint64 n) {
    constexpr qint64 kGB = 1073741824, kMB = 1048576, kKB = 1024;
    if (n >= kGB) return QString::number(double(n) / kGB, 'f', 2) + QStringLiteral(" GB");
    if (n >= kMB) return QString::number(double(n) / kMB, 'f', 1) + QStringLiteral(" MB");
    if (n < kKB) return QString::number(n) + QStringLiteral(" B");
    return QString::number(double(n) / kKB, 'f', 0) + QStringLiteral(" KB");
}
