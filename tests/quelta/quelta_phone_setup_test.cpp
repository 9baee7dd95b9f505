// A client's configuration onto a phone, through the dialog's real widgets:
// the QR code the dialog paints decodes back (zbarimg, as a phone's scanner
// would) to exactly the configuration text; the code shows only after the
// user asks and covers itself again when the window goes away; the .conf
// file is saved owner-only, atomically, under a name a phone app accepts.
#include "core/async.h"
#include "i18n/i18n.h"
#include "pages/quelta_dashboard/client_conf_dialog.h"
#include "quelta/quelta_conf_file_name.h"
#include "support/app_log_service.h"
#include "support/fakes.h"
#include "widgets/modal.h"
#include "widgets/qr_code_view.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

namespace {
const QString kKey = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");

QString conf(const QString &address, const QString &allowed, const QString &comment = {}) {
    QString text;
    if (!comment.isEmpty()) text += QStringLiteral("# ") + comment + QLatin1Char('\n');
    text += QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = %2\nDNS = 10.8.0.1\n\n"
                           "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                           "AllowedIPs = %3\nEndpoint = vpn.example.org:51820\nPersistentKeepalive = 25\n")
                .arg(kKey, address, allowed);
    return text;
}

QueltaClientRecord record(const QString &comment = QStringLiteral("Móvil de Ana")) {
    QueltaClientRecord r;
    r.id = 42;
    r.vpnClientName = QStringLiteral("ana-phone");
    r.comments = comment;
    return r;
}

// What a phone's scanner reads from the picture, byte for byte.
QByteArray scan(const QImage &picture) {
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) qFatal("zbarimg is missing: run scripts/install-deps (package zbar-tools)");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    if (!picture.save(file)) qFatal("cannot write %s", qPrintable(file));
    QProcess p;
    // Binary: the bytes as they are in the code, not re-encoded by a guess
    // at their character set.
    p.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), file});
    p.waitForFinished(20000);
    return p.readAllStandardOutput();
}
} // namespace

class QueltaPhoneSetupTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    QWidget *host = nullptr;
    int fetches = 0;
    QString served;

    ClientConfDialog::FetchConf fetcher() {
        return [this](qint64) -> QCoro::Task<QString> { return serve(); };
    }
    QCoro::Task<QString> serve() {
        ++fetches;
        co_return QString(served); // a copy: the member stays for the next fetch
    }
    // Opens the dialog over the window the way the clients section does.
    ClientConfDialog *openDialog(const QueltaClientRecord &r = record()) {
        launch(ClientConfDialog::open(host, r, fetcher()));
        const auto overlays = ModalOverlay::openOverlays();
        if (overlays.isEmpty()) return nullptr;
        return qobject_cast<ClientConfDialog *>(overlays.last()->content());
    }

private slots:
    void init() {
        tp = std::make_unique<TestPlatform>();
        AppLogService::resetForTests();
        host = new QWidget;
        host->resize(900, 860);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        fetches = 0;
        served = conf(QStringLiteral("10.8.0.2/32"), QStringLiteral("0.0.0.0/0"));
    }
    void cleanup() {
        delete host;
        tp.reset();
    }

    // The painted code carries the text exactly, whatever its shape.
    void codeDecodesToTheText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("IPv4") << conf(QStringLiteral("10.8.0.2/32"), QStringLiteral("0.0.0.0/0"));
        QTest::newRow("IPv6") << conf(QStringLiteral("fd42:42:42::2/128"), QStringLiteral("::/0"));
        QTest::newRow("dual stack, several allowed IPs")
            << conf(QStringLiteral("10.8.0.2/32, fd42:42:42::2/128"),
                    QStringLiteral("10.8.0.0/24, 192.168.50.0/24, 172.16.0.0/12, fd42:42:42::/64, ::/0"));
        QTest::newRow("long comment")
            << conf(QStringLiteral("10.8.0.3/32"), QStringLiteral("0.0.0.0/0"),
                    QStringLiteral("Phone of the night shift at the warehouse; replace after the audit. ")
                        .repeated(6));
        QTest::newRow("non-ASCII names")
            << conf(QStringLiteral("10.8.0.4/32"), QStringLiteral("0.0.0.0/0"),
                    QStringLiteral("Móvil de Begoña · Größe · 日本のスマホ · Ёлка"));
        QTest::newRow("CRLF line ends as the back end sent them")
            << conf(QStringLiteral("10.8.0.5/32"), QStringLiteral("0.0.0.0/0"))
                   .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    }
    void codeDecodesToTheText() {
        QFETCH(QString, text);
        served = text;
        ClientConfDialog *d = openDialog();
        QVERIFY(d);
        const QString shots = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR");
        const bool shoot = !shots.isEmpty() && QByteArray(QTest::currentDataTag()) == "non-ASCII names";
        if (shoot) QVERIFY(host->grab().save(shots + QStringLiteral("/phone-setup-covered.png")));
        QTest::mouseClick(d->revealButton(), Qt::LeftButton);
        QTRY_VERIFY(d->revealed());
        if (shoot) QVERIFY(host->grab().save(shots + QStringLiteral("/phone-setup-shown.png")));
        QCOMPARE(scan(d->codeView()->grab().toImage()), text.toUtf8());
    }

    // Covered until asked for; fetched only then; covered again, and the
    // text gone, when the window is hidden or minimised, or on "hide".
    void revealAndCoverAgain_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("window hidden to the tray") << QStringLiteral("hide");
        QTest::newRow("window minimised") << QStringLiteral("minimise");
        QTest::newRow("hide button") << QStringLiteral("button");
    }
    void revealAndCoverAgain() {
        QFETCH(QString, how);
        ClientConfDialog *d = openDialog();
        QVERIFY(d);
        QVERIFY(!d->revealed());
        QVERIFY(!d->codeView()->isVisible());
        QCOMPARE(fetches, 0);
        QCOMPARE(d->revealButton()->text(), tr_(QStringLiteral("quelta.clients.phone.reveal")));

        QTest::mouseClick(d->revealButton(), Qt::LeftButton);
        QTRY_VERIFY(d->revealed());
        QVERIFY(d->codeView()->isVisible());
        QCOMPARE(fetches, 1);
        QCOMPARE(d->revealButton()->text(), tr_(QStringLiteral("quelta.clients.phone.conceal")));

        if (how == QLatin1String("hide")) {
            host->hide();
            QVERIFY(!d->revealed());
            host->show();
        } else if (how == QLatin1String("minimise")) {
            host->showMinimized();
            QTRY_VERIFY(!d->revealed());
            host->showNormal();
        } else {
            QTest::mouseClick(d->revealButton(), Qt::LeftButton);
        }
        QVERIFY(!d->revealed());
        QTRY_VERIFY(!d->codeView()->isVisible());
        // Shown again only when asked again, with a fresh fetch.
        QTest::mouseClick(d->revealButton(), Qt::LeftButton);
        QTRY_VERIFY(d->revealed());
        QCOMPARE(fetches, 2);
    }

    // Closing takes the dialog, and the text with it, away.
    void closeEndsIt() {
        ClientConfDialog *d = openDialog();
        QPointer<ClientConfDialog> guard(d);
        QTest::mouseClick(d->revealButton(), Qt::LeftButton);
        QTRY_VERIFY(d->revealed());
        QTest::mouseClick(d->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!guard);
        QVERIFY(ModalOverlay::openOverlays().isEmpty());
    }

    // Saved through the dialog's own file chooser: owner-only, atomically
    // replacing a readable file that was there, the text exactly; and
    // neither the text nor the key in the log.
    void saveOwnerOnly_data() {
        QTest::addColumn<bool>("revealFirst");
        QTest::newRow("code shown") << true;
        QTest::newRow("code never shown") << false;
    }
    void saveOwnerOnly() {
        QFETCH(bool, revealFirst);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Movil_de_Ana.conf"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
            old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        ClientConfDialog *d = openDialog();
        if (revealFirst) {
            QTest::mouseClick(d->revealButton(), Qt::LeftButton);
            QTRY_VERIFY(d->revealed());
        }
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(d->fileDialog() && d->fileDialog()->isVisible());
        QFileDialog *chooser = d->fileDialog();
        QVERIFY(chooser->selectedFiles().value(0).endsWith(QStringLiteral("/Movil_de_Ana.conf")));
        QSignalSpy saved(d, &ClientConfDialog::saved);
        // The place in the chooser's name field (set at once: its completer
        // would add to typed text), then Enter.
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setFocus();
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), path);

        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), served.toUtf8());
        // Nothing else left in the folder (no temporary file).
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        // Saving does not show the code.
        QCOMPARE(d->revealed(), revealFirst);
        QVERIFY(d->messageLabel()->text().contains(QStringLiteral("Movil_de_Ana.conf")));
        for (const LogEntry &e : AppLogService::getBuffer())
            QVERIFY2(!e.message.contains(kKey) && !e.message.contains(QStringLiteral("PrivateKey")),
                     qPrintable(e.message));
    }

    // A name the phone apps take as the tunnel's name (letters, digits,
    // "_=+.-", at most 15), never a path or a hidden file.
    void fileName_data() {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accents taken off")
            << QStringLiteral("Móvil de Ana") << QStringLiteral("Movil_de_Ana.conf");
        QTest::newRow("cut to 15") << QStringLiteral("Phone of my grandmother in Lugo")
                                   << QStringLiteral("Phone_of_my_gra.conf");
        QTest::newRow("no path") << QStringLiteral("../../etc/passwd") << QStringLiteral("etc_passwd.conf");
        QTest::newRow("no hidden file") << QStringLiteral(".profile") << QStringLiteral("profile.conf");
        QTest::newRow("nothing usable: the client's name")
            << QStringLiteral("日本のスマホ") << QStringLiteral("ana-phone.conf");
        QTest::newRow("blank: the client's name")
            << QStringLiteral("   ") << QStringLiteral("ana-phone.conf");
    }
    void fileName() {
        QFETCH(QString, comment);
        QFETCH(QString, expected);
        QCOMPARE(QueltaConfFileName::make(comment, QStringLiteral("ana-phone")), expected);
    }
};

QTEST_MAIN(QueltaPhoneSetupTest)
#include "quelta_phone_setup_test.moc"
