// The second yardstick of the start-up benchmark: what Qt itself costs for
// what the connected Veldra dashboard shows and does, without the client.
// The least a Qt Widgets program does to show the same screen (the same
// kinds of widgets with the same texts, fonts, pictures and style-sheet
// look) and to do what the dashboard does while it idles: a tray icon with
// a menu, the session bus, the connectivity watcher, an HTTP request now and
// then, and a token written to and read from the keyring.
//
//   qt_floor ASSETS_DIR [--no-keyring] [--no-network] [--no-cjk]
//
// ASSETS_DIR is the client's assets/ folder (flags, logos, icon font). The
// pictures are read as PNG with the format given, so that no image plug-in
// is loaded (as the client does). The --no-* switches leave one part out, to
// see what it costs alone.
#include <QApplication>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QPushButton>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qt6keychain/keychain.h>

#include <optional>

namespace {
QString g_assets;

QImage png(const QString &relative) {
    QImageReader reader(g_assets + QLatin1Char('/') + relative, "png");
    reader.setAutoDetectImageFormat(false); // otherwise every image plug-in is asked first
    return reader.read();
}

QPixmap picture(const QString &relative, int height) {
    return QPixmap::fromImage(png(relative).scaledToHeight(height, Qt::SmoothTransformation));
}

QLabel *text(const QString &t, const char *name = nullptr) {
    auto *l = new QLabel(t);
    if (name) l->setObjectName(QLatin1String(name));
    return l;
}

QFont iconFont(int size) {
    QFont f(QStringLiteral("Material Design Icons"));
    f.setPixelSize(size);
    return f;
}

QString glyph(char32_t code) {
    return QString::fromUcs4(&code, 1);
}

QLabel *icon(char32_t code, int size = 18) {
    auto *l = new QLabel(glyph(code));
    l->setFont(iconFont(size));
    return l;
}

QToolButton *iconButton(char32_t code) {
    auto *b = new QToolButton;
    b->setText(glyph(code));
    b->setFont(iconFont(20));
    return b;
}

QFrame *card() {
    auto *f = new QFrame;
    f->setObjectName(QStringLiteral("card"));
    return f;
}

QWidget *statusCard() {
    auto *c = card();
    auto *v = new QVBoxLayout(c);
    auto *head = new QHBoxLayout;
    head->addWidget(icon(char32_t(0xF565), 36));
    auto *titles = new QVBoxLayout;
    titles->addWidget(text(QStringLiteral("VPN connected"), "title"));
    titles->addWidget(text(QStringLiteral("Connected through España"), "muted"));
    head->addLayout(titles, 1);
    auto *flag = new QLabel;
    flag->setPixmap(picture(QStringLiteral("flags/es.png"), 24));
    head->addWidget(flag);
    v->addLayout(head);
    auto *chips = new QHBoxLayout;
    chips->addWidget(text(QStringLiteral("Protected"), "chip"));
    chips->addWidget(text(QStringLiteral("WireGuard"), "chip"));
    chips->addStretch();
    v->addLayout(chips);
    for (const auto &[glyph, label, value] : {std::tuple{char32_t(0xF59F), "Public IP", "203.0.113.2"},
                                              {char32_t(0xF48B), "Server", "203.0.113.2:51821"}}) {
        auto *row = new QHBoxLayout;
        row->addWidget(icon(glyph));
        row->addWidget(text(QLatin1String(label), "muted"));
        row->addWidget(text(QLatin1String(value), "strong"), 1);
        v->addLayout(row);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton(QStringLiteral("Disconnect")), 1);
    buttons->addWidget(iconButton(0xF450));
    v->addLayout(buttons);
    return c;
}

QWidget *statsCard() {
    auto *c = card();
    auto *h = new QHBoxLayout(c);
    for (const auto &[label, value] : {std::pair{"Latency", "3 ms"}, {"Session data", "↓ 976 B   ↑ 3 KB"}}) {
        auto *box = new QVBoxLayout;
        box->addWidget(text(QLatin1String(label), "muted"));
        box->addWidget(text(QString::fromUtf8(value), "strong"));
        h->addWidget(icon(char32_t(0xF4C5)));
        h->addLayout(box, 1);
    }
    return c;
}

QWidget *countriesCard(bool cjk) {
    auto *c = card();
    auto *v = new QVBoxLayout(c);
    v->addWidget(text(QStringLiteral("Countries"), "title"));
    const char *countries[][2] = {{"es", "España"},        {"fr", "France"},
                                  {"de", "Deutschland"},   {"pt", "Portugal"},
                                  {"us", "United States"}, {"jp", cjk ? "日本" : "Nippon"}};
    for (const auto &[code, name] : countries) {
        auto *row = new QPushButton;
        row->setObjectName(QStringLiteral("country"));
        auto *h = new QHBoxLayout(row);
        auto *flag = new QLabel;
        flag->setPixmap(picture(QStringLiteral("flags/%1.png").arg(QLatin1String(code)), 18));
        h->addWidget(flag);
        h->addWidget(text(QString::fromUtf8(name)), 1);
        h->addWidget(icon(char32_t(0xF142)));
        v->addWidget(row);
    }
    return c;
}

const char *kStyle = R"(
    QWidget#window { background: #f2f4f6; }
    QFrame#card { background: white; border: 1px solid #e3e7eb; border-radius: 12px; }
    QFrame#topbar { background: white; border-bottom: 1px solid #e3e7eb; }
    QFrame#rail { background: #111c2a; }
    QLabel#title { font-size: 20px; font-weight: bold; color: #0f172a; }
    QLabel#brand { font-size: 22px; font-weight: bold; color: #0f2940; }
    QLabel#muted { color: #6b7280; }
    QLabel#strong { font-weight: bold; }
    QLabel#chip { background: #e8f6ee; border: 1px solid #9ed5b4; border-radius: 8px; padding: 4px 10px; }
    QPushButton { background: #f1f3f5; border: none; border-radius: 8px; padding: 10px; }
    QPushButton:hover { background: #e5e9ed; }
    QPushButton#country { background: #f8f9fa; border: 1px solid #e3e7eb; min-height: 28px; }
    QToolButton { border: 1px solid #d0d7de; border-radius: 8px; padding: 8px; }
)";

// An HTTP server on loopback standing in for the back end.
class Answerer : public QTcpServer {
public:
    Answerer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n"
                             "{\"status\":\"ok\"}");
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost);
    }
};
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) return 2;
    g_assets = args.at(1);
    const bool keyring = !args.contains(QStringLiteral("--no-keyring"));
    const bool network = !args.contains(QStringLiteral("--no-network"));
    const bool cjk = !args.contains(QStringLiteral("--no-cjk"));

    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFontDatabase::addApplicationFont(g_assets + QStringLiteral("/icons/materialdesignicons-webfont.ttf"));
    app.setStyleSheet(QLatin1String(kStyle));

    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.setWindowTitle(QStringLiteral("Floor"));
    auto *outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *top = new QFrame;
    top->setObjectName(QStringLiteral("topbar"));
    auto *topRow = new QHBoxLayout(top);
    auto *logo = new QLabel;
    logo->setPixmap(picture(QStringLiteral("logo/logo.png"), 45));
    topRow->addWidget(logo);
    topRow->addWidget(text(QStringLiteral("Quelta."), "brand"));
    topRow->addWidget(text(QStringLiteral("Veldra"), "chip"));
    topRow->addStretch();
    topRow->addWidget(new QPushButton(QStringLiteral("Log out")));
    topRow->addWidget(iconButton(0xF35C));
    outer->addWidget(top);
    auto *body = new QHBoxLayout;
    auto *rail = new QFrame;
    rail->setObjectName(QStringLiteral("rail"));
    auto *railColumn = new QVBoxLayout(rail);
    for (const char32_t code : {0xF2DC, 0xF004, 0xF493})
        railColumn->addWidget(iconButton(code));
    railColumn->addStretch();
    body->addWidget(rail);
    auto *left = new QVBoxLayout;
    left->addWidget(statusCard());
    left->addWidget(statsCard());
    left->addStretch();
    body->addLayout(left, 1);
    auto *right = new QVBoxLayout;
    right->addWidget(countriesCard(cjk));
    right->addStretch();
    body->addLayout(right, 1);
    outer->addLayout(body, 1);
    window.resize(1100, 720);
    window.show();

    QSystemTrayIcon tray(QIcon(QPixmap::fromImage(png(QStringLiteral("logo/logo.png")))));
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    menu.addAction(QStringLiteral("Disconnect"));
    menu.addAction(QStringLiteral("Quit"));
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("Quelta — Connected"));
    tray.show();
    QDBusConnection::sessionBus().isConnected();
    app.setQuitOnLastWindowClosed(false);

    std::optional<Answerer> answerer;
    QNetworkAccessManager http;
    QTimer poll;
    if (network) {
        answerer.emplace();
        QNetworkInformation::loadDefaultBackend();
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/status").arg(answerer->serverPort()));
        const auto fetch = [&http, url] {
            QNetworkReply *reply = http.get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        };
        fetch();
        QObject::connect(&poll, &QTimer::timeout, &poll, fetch);
        poll.start(5000);
    }
    if (keyring) {
        auto *write = new QKeychain::WritePasswordJob(QStringLiteral("quelta-floor"));
        write->setKey(QStringLiteral("token"));
        write->setTextData(QStringLiteral("a-token-of-some-length-like-the-client-keeps"));
        QObject::connect(write, &QKeychain::Job::finished, [] {
            auto *read = new QKeychain::ReadPasswordJob(QStringLiteral("quelta-floor"));
            read->setKey(QStringLiteral("token"));
            read->start();
        });
        write->start();
    }
    return app.exec();
}
