/*
 * Keeps a notification-area icon, its tooltip and its menu in step with the tunnel, and turns
 * closing the main window into hiding it. setParts must come before init, because init attaches
 * the callbacks of the window and icon and subscribes to locale, blocking and watchdog changes.
 * Each of those changes ends in _refresh, which rebuilds the tooltip and menu from the current
 * state. Menu choices come back by key through onMenuEntry. Below the service are the Qt versions
 * of the icon and window, and the ICO reader that supplies the picture.
 */
#include "tray/tray_service.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/heap.h"
#include "i18n/locale_controller.h"
#include "support/app_log_service.h"
#include "tunnel/veldra_vpn_service.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QtEndian>

namespace {
const QString kTrayTag = QStringLiteral("Tray");
const QString kIconPath = QStringLiteral(":/assets/logo/tray_icon.ico");

// Both members point at string literals, so a copy stays valid after statusLabelFor returns. The
// fallback may hold accented letters, which is why _statusText decodes it as UTF-8 and the key as
// Latin-1.
struct StatusLabel {
    const char *key;
    const char *fallback;
};

// Any name not listed here, "idle" included, reads as disconnected, so a new watchdog state shows
// that text until it gets a line of its own.
StatusLabel statusLabelFor(const QString &state) {
    if (state == QLatin1String("monitoring")) return {"tray.status_connected", "Conectado"};
    if (state == QLatin1String("checkingWithoutTunnel") || state == QLatin1String("recovering"))
        return {"tray.status_recovering", "Recuperando conexión…"};
    if (state == QLatin1String("networkLost")) return {"tray.status_network_lost", "Sin internet"};
    if (state == QLatin1String("vpnBroken")) return {"tray.status_broken", "Túnel caído"};
    return {"tray.status_disconnected", "Desconectado"};
}
} // namespace

WindowsTrayService &WindowsTrayService::instance() {
    static WindowsTrayService *tray = new WindowsTrayService(); // lives as long as the process
    return *tray;
}

void WindowsTrayService::setParts(std::shared_ptr<TrayWindow> window, std::shared_ptr<TrayIcon> icon,
                                  std::shared_ptr<TrayWatchdogLink> watchdog,
                                  std::function<QCoro::Task<void>()> disconnectTunnel) {
    m_window = std::move(window);
    m_icon = std::move(icon);
    // A missing link becomes the base TrayWatchdogLink, which reports "idle", is not desired and
    // has nothing to stop.
    m_watchdog = watchdog ? std::move(watchdog) : std::make_shared<TrayWatchdogLink>();
    // With no function given, the tunnel service's own disconnect is used, so the menu entry still
    // takes the tunnel down.
    m_disconnectTunnel =
        disconnectTunnel ? std::move(disconnectTunnel) : [] { return VeldraVpnService::disconnect(); };
}

void WindowsTrayService::setTranslationLoader(std::function<std::optional<I18n>(const QString &)> loader) {
    m_loader = std::move(loader);
}

void WindowsTrayService::init(LocaleController &localeController) {
    if (m_initialised) return;
    // Set before the rest because _refresh returns at once while this is false.
    m_initialised = true;
    m_locale = &localeController;
    if (!m_watchdog) m_watchdog = std::make_shared<TrayWatchdogLink>();

    if (m_window) {
        m_window->onCloseRequested = [this] { onWindowClose(); };
        m_window->setPreventClose(true);
    }
    if (m_icon) {
        m_icon->onLeftButtonDown = [this] { _showWindow(); };
        m_icon->onRightButtonDown = [this] {
            if (m_icon) m_icon->popUpContextMenu();
        };
        m_icon->onMenuEntry = [this](const QString &key) { onMenuEntry(key); };
    }

    // Has to follow the assignment of m_locale and precede the first _refresh; otherwise the first
    // menu would show the fallback texts.
    _loadI18n();
    m_localeSub = localeController.listen([this](const QString &) { _onLocaleChanged(); });

    if (m_icon) {
        try {
            m_icon->setIcon(kIconPath);
        } catch (const std::exception &e) {
            AppLogService::w(kTrayTag, QStringLiteral("setIcon failed: ") + errorText(e));
        }
        if (!m_icon->isAvailable())
            AppLogService::w(kTrayTag,
                             QStringLiteral("No system tray on this desktop: closing the window quits"));
    }
    // The kill switch holding with no tunnel, whatever the plan.
    m_blocking = VeldraVpnService::blocking();
    // The handler updates m_blocking before refreshing, since _statusText and _refresh read that
    // copy and do not ask the service.
    m_blockingSub = VeldraVpnService::listenBlocking([this](bool on) {
        m_blocking = on;
        _refresh();
    });
    _refresh();
    m_watchdogSub = m_watchdog->listen([this] { _refresh(); });
}

void WindowsTrayService::_loadI18n() {
    const QString locale = m_locale ? m_locale->locale() : QStringLiteral("en");
    try {
        std::optional<I18n> table = m_loader ? m_loader(locale.isEmpty() ? QStringLiteral("en") : locale)
                                             : std::optional<I18n>(I18nDelegate().load(locale));
        // An empty result joins the path of a loader that throws: one warning, and m_translations
        // keeps the table it had. If there was none yet, _t gives the fallbacks.
        if (!table) throw AppException(QStringLiteral("no translations for ") + locale);
        m_translations = std::move(table);
    } catch (const std::exception &e) {
        AppLogService::w(kTrayTag, QStringLiteral("i18n load failed: ") + errorText(e));
    }
}

void WindowsTrayService::_onLocaleChanged() {
    _loadI18n();
    _refresh();
}

QString WindowsTrayService::_t(const QString &key, const QString &fallback) const {
    if (m_translations) {
        const QString text = m_translations->t(key);
        // A lookup that returns the key itself counts as missing, so the user reads "Salir" and
        // not "tray.quit".
        if (text != key) return text;
    }
    return fallback;
}

QString WindowsTrayService::_statusText() const {
    // Blocking outranks the watchdog: while it is set, even "monitoring" gives the blocked text.
    if (m_blocking)
        return _t(QStringLiteral("tray.status_blocked"),
                  QStringLiteral("Tráfico bloqueado: VPN no conectada"));
    const StatusLabel l = statusLabelFor(m_watchdog ? m_watchdog->state() : QStringLiteral("idle"));
    return _t(QString::fromLatin1(l.key), QString::fromUtf8(l.fallback));
}

// Builds the whole menu anew on each change. Show, separator, status, separator and quit make five
// entries; blocking adds two for seven, and a desired watchdog without blocking adds one for six.
void WindowsTrayService::_refresh() {
    if (!m_initialised) return;
    const QString status = _statusText();
    m_toolTip = QStringLiteral("Quelta — ") + status;
    if (m_icon) {
        // A tooltip that cannot be set must not keep the menu below from being rebuilt.
        try {
            m_icon->setToolTip(m_toolTip);
        } catch (...) {
        }
    }

    QList<TrayMenuEntry> menu;
    menu.append({QStringLiteral("show"), _t(QStringLiteral("tray.show"), QStringLiteral("Mostrar Quelta"))});
    menu.append({{}, {}, false, true});
    menu.append({{}, status, false});
    if (m_blocking) {
        menu.append({QStringLiteral("reconnect"),
                     _t(QStringLiteral("tray.reconnect"), QStringLiteral("Volver a conectar"))});
        menu.append({QStringLiteral("protection_off"), _t(QStringLiteral("tray.turn_protection_off"),
                                                          QStringLiteral("Desactivar la protección"))});
    } else if (m_watchdog && m_watchdog->desired()) {
        menu.append({QStringLiteral("disconnect"),
                     _t(QStringLiteral("tray.disconnect"), QStringLiteral("Desconectar VPN"))});
    }
    menu.append({{}, {}, false, true});
    menu.append({QStringLiteral("quit"), _t(QStringLiteral("tray.quit"), QStringLiteral("Salir"))});
    // Stored before the icon is touched, so menu() tells the current entries even with no icon or
    // when setContextMenu throws.
    m_menu = menu;
    if (m_icon) {
        try {
            m_icon->setContextMenu(menu);
        } catch (const std::exception &e) {
            AppLogService::w(kTrayTag, QStringLiteral("setContextMenu failed: ") + errorText(e));
        }
    }
}

void WindowsTrayService::onMenuEntry(const QString &key) {
    if (key == QLatin1String("show")) {
        _showWindow();
    } else if (key == QLatin1String("disconnect") || key == QLatin1String("protection_off")) {
        // Both keys take the same path. This handler is not a coroutine, so the task goes to
        // launch and is not awaited.
        launch(_disconnect());
    } else if (key == QLatin1String("reconnect")) {
        // The dashboard on screen knows what to connect (a country, a client).
        _showWindow();
        emit reconnectRequested();
    } else if (key == QLatin1String("quit")) {
        _quit();
    }
}

void WindowsTrayService::_showWindow() {
    if (!m_window) return;
    m_window->show();
    m_window->focus();
}

QCoro::Task<void> WindowsTrayService::_disconnect() {
    // The watchdog stops first: otherwise a tick between the tunnel going
    // down and the stop would bring the tunnel straight back.
    try {
        // An exception here must not end the coroutine, or the tunnel would stay up after the user
        // asked for it to go down.
        if (m_watchdog) co_await m_watchdog->stopMonitoring();
    } catch (...) {
    }
    try {
        if (m_disconnectTunnel) co_await m_disconnectTunnel();
    } catch (...) {
        AppLogService::e(kTrayTag, QStringLiteral("Disconnect from tray failed"), std::current_exception());
    }
    // Reached after success and failure alike, so the menu shows the state that really resulted.
    _refresh();
}

void WindowsTrayService::onWindowClose() {
    if (m_quitting || !m_window) return;
    // Hiding is only safe when the icon can bring the window back.
    if (!m_icon || !m_icon->isAvailable()) {
        _quit();
        return;
    }
    m_window->hide();
}

void WindowsTrayService::_quit() {
    m_quitting = true;
    if (!m_window) return;
    // Has to come before destroy, which closes the widget through the same event filter: with
    // prevention still on, the close would be swallowed and come back as onCloseRequested.
    m_window->setPreventClose(false);
    m_window->destroy();
}

void WindowsTrayService::resetForTests() {
    // The subscriptions end first, as their callbacks refresh from the fields cleared below. The
    // parts are dropped too, so setParts has to run again before the next init.
    m_localeSub.cancel();
    m_watchdogSub.cancel();
    m_blockingSub.cancel();
    m_blocking = false;
    m_locale = nullptr;
    m_translations.reset();
    m_initialised = false;
    m_quitting = false;
    m_menu.clear();
    m_toolTip.clear();
    m_window.reset();
    m_icon.reset();
    m_watchdog.reset();
    m_disconnectTunnel = nullptr;
    m_loader = nullptr;
}

// --- Qt pieces ---------------------------------------------------------------

namespace {
class QtTrayIcon : public TrayIcon {
public:
    QtTrayIcon() {
        QObject::connect(&m_tray, &QSystemTrayIcon::activated, &m_tray,
                         [this](QSystemTrayIcon::ActivationReason r) {
                             // Only Trigger, a plain click, counts as the left button; other
                             // reasons such as MiddleClick do nothing here.
                             if (r == QSystemTrayIcon::Trigger && onLeftButtonDown) onLeftButtonDown();
                             // Context: Qt opens the menu it was given by itself.
                         });
        m_tray.setContextMenu(&m_menu);
    }
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void setIcon(const QString &resourcePath) override {
        const QIcon icon = readIco(resourcePath);
        // Checked before m_tray changes, so a failed load leaves the icon as it was and init logs
        // the exception.
        if (icon.isNull() || icon.availableSizes().isEmpty())
            throw AppException(QStringLiteral("cannot load ") + resourcePath);
        m_tray.setIcon(icon);
        m_tray.show();
    }
    void setToolTip(const QString &text) override { m_tray.setToolTip(text); }
    void setContextMenu(const QList<TrayMenuEntry> &entries) override {
        // Clearing deletes the actions the menu owns and their connections with them, so entries
        // of an earlier refresh can no longer fire.
        m_menu.clear();
        for (const TrayMenuEntry &e : entries) {
            if (e.separator) {
                m_menu.addSeparator();
                continue;
            }
            QAction *a = m_menu.addAction(e.label);
            a->setEnabled(e.enabled);
            if (!e.key.isEmpty()) {
                // Copied because e refers into the caller's list, while the lambda runs after this
                // call has returned.
                const QString key = e.key;
                QObject::connect(a, &QAction::triggered, &m_menu, [this, key] {
                    if (onMenuEntry) onMenuEntry(key);
                });
            }
        }
    }
    void popUpContextMenu() override { m_menu.popup(QCursor::pos()); }

private:
    // Declared before m_tray and so destroyed after it: the tray icon keeps a plain pointer to
    // this menu and does not own it.
    QMenu m_menu;
    QSystemTrayIcon m_tray;
};

class CloseFilter : public QObject {
public:
    explicit CloseFilter(std::function<bool()> onClose) : m_onClose(std::move(onClose)) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Close && m_onClose && m_onClose()) {
            // A close event starts out accepted and QWidget::close reads that flag afterwards, so
            // returning true alone would not keep the window open.
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> m_onClose;
};

// Works on a widget it does not own. The QPointer turns null when the widget is deleted, and the
// methods that use it check for that first.
class QtTrayWindow : public TrayWindow {
public:
    explicit QtTrayWindow(QWidget *w) : m_window(w) {
        m_filter = std::make_unique<CloseFilter>([this] {
            if (!m_prevent) return false;
            if (onCloseRequested) onCloseRequested();
            return true;
        });
        if (w) w->installEventFilter(m_filter.get());
    }
    ~QtTrayWindow() override {
        if (m_window) m_window->removeEventFilter(m_filter.get());
    }
    void show() override {
        if (m_window) {
            m_window->show();
            // Brings back a minimised window, which show() alone would leave minimised.
            m_window->showNormal();
        }
    }
    void focus() override {
        if (m_window) {
            m_window->raise();
            m_window->activateWindow();
        }
    }
    void hide() override {
        if (!m_window) return;
        m_window->hide();
        // Nothing is drawn until the window comes back: what its screens
        // freed goes back to the system.
        Heap::releaseSoon();
    }
    void destroy() override {
        if (m_window) m_window->close();
        // Ends the event loop even when the widget is already gone and there was nothing to close.
        QCoreApplication::quit();
    }
    void setPreventClose(bool prevent) override { m_prevent = prevent; }

private:
    QPointer<QWidget> m_window;
    std::unique_ptr<CloseFilter> m_filter;
    bool m_prevent = false;
};
} // namespace

QIcon readIco(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Held in memory because the bytes are used twice: by the ICO reader and by the direct look
    // into the directory.
    const QByteArray bytes = file.readAll();
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "ico");
    reader.setAutoDetectImageFormat(false);
    // The directory: a 6-byte header, then 16 bytes an entry, with the size
    // of the entry's data at 8 and its offset at 12.
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    // The width is the entry's first byte, 0 standing for 256. Pictures
    // above `kLargestTrayPicture` are left out (a 256 px one alone holds
    // 256 KB), unless the file has no other.
    const int count = reader.imageCount();
    // Gives 0 for an entry cut off by the end of the file. Entry 2 starts at 6 + 32 = 38, so it
    // needs at least 54 bytes.
    const auto widthOf = [&bytes](int i) {
        const qsizetype entry = 6 + 16 * qsizetype(i);
        return bytes.size() < entry + 16 ? 0 : (quint8(bytes.at(entry)) ? quint8(bytes.at(entry)) : 256);
    };
    // The first of equally small entries wins. It stays -1 when no entry is complete, and the loop
    // below then stops at its first pass.
    int smallest = -1;
    for (int i = 0; i < count; ++i)
        if (widthOf(i) && (smallest < 0 || widthOf(i) < widthOf(smallest))) smallest = i;
    QIcon icon;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = 6 + 16 * qsizetype(i);
        if (bytes.size() < entry + 16) break;
        // Widths 16, 32 and 256 lose only the 256; of 128 and 256 neither fits, and 128 stays as
        // the smallest.
        if (widthOf(i) > kLargestTrayPicture && i != smallest) continue;
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + entry + 8);
        const quint32 offset = qFromLittleEndian<quint32>(bytes.constData() + entry + 12);
        QImage image;
        // The first test keeps the subtraction from wrapping, and both keep sliced() in range. In
        // a 1000-byte file, offset 900 with size 200 fails, as only 100 bytes remain, and the
        // entry goes to the ICO reader.
        if (offset < quint64(bytes.size()) && size <= quint64(bytes.size()) - offset &&
            QByteArrayView(bytes).sliced(offset, size).startsWith(pngSignature)) {
            QBuffer png;
            png.setData(bytes.sliced(offset, size));
            png.open(QIODevice::ReadOnly);
            QImageReader pngReader(&png, "png");
            pngReader.setAutoDetectImageFormat(false);
            image = pngReader.read();
        } else if (reader.jumpToImage(i)) {
            image = reader.read();
        }
        // An entry that cannot be decoded is skipped; if none can, the icon stays null and setIcon
        // throws.
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

std::shared_ptr<TrayIcon> makeQtTrayIcon() {
    return std::make_shared<QtTrayIcon>();
}
std::shared_ptr<TrayWindow> makeQtTrayWindow(QWidget *window) {
    return std::make_shared<QtTrayWindow>(window);
}
