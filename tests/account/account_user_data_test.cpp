/*
 * Drives the user-data section and its password dialog inside a running shell, with a stub server
 * as back end. Each test builds its own SectionFixture, which signs in, scripts the profile reply,
 * starts the app and pushes the section. A test has to wait for loaded() before it touches a
 * field, because the profile arrives asynchronously. It then edits fields, saves by button, key or
 * a direct _save(), and checks the form, the open overlays and the requests the server recorded.
 */
#include "support/shell_fixture.h"

#include "account/change_password_dialog.h"
#include "account/login_page.h"
#include "account/user_data_section.h"
#include "i18n/i18n.h"
#include "widgets/busy_button.h"
#include "widgets/modal.h"
#include "widgets/toast.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

namespace {
// The values recur in the checks below. The null phone must show as an empty field, "dni" is read
// under that name but sent back as "TIN", and "provance" is spelled the same in both directions.
const QByteArray kUserDataProfile =
    R"({"data":{"email":"ana@example.com","first_name":"Ana","last_name":"Ríos","phone":null,
  "dni":"X123","address":"Rúa 1","city":"Vigo","provance":"Pontevedra","country":"Spain","plan":"Veldra Premium"}})";

// Order matters in the constructor: the session and the profile reply are in place before the app
// starts, and the section is created only once the splash has settled, so its first load already
// finds the reply.
struct SectionFixture : ShellFixture {
    std::unique_ptr<QWidget> host;
    UserDataSection *section = nullptr;
    // Counts calls of the callback handed to the section: 1 after the first load, 2 after a save
    // that reloads. The callback captures this, so a fixture must not be moved or copied.
    int loads = 0;
    SectionFixture() {
        signIn(QStringLiteral("veldra"));
        server.on("GET", QStringLiteral("/api/me/"), StubServer::Reply{200, kUserDataProfile});
        startApp();
        waitSplashSettled();
        section = new UserDataSection(
            QStringLiteral("Veldra"), [this] { ++loads; }, true);
        stack()->push(section);
    }
    // Runs the event loop until loading ends, for at most 3 seconds, and returns false if it is
    // still going. True says only that loading is over, not that it succeeded.
    bool loaded() {
        return QTest::qWaitFor([this] { return !section->loadingState(); }, 3000);
    }
};
} // namespace

class UserDataTest : public QObject {
    Q_OBJECT
private slots:
    // The save button follows the snapshot: typing something back to its
    // loaded form makes it inactive again.
    void saveButtonFollowsSnapshot() {
        SectionFixture f;
        QVERIFY(f.loaded());
        QCOMPARE(f.loads, 1);
        QCOMPARE(f.section->field(QStringLiteral("city"))->text(), QStringLiteral("Vigo"));
        // The profile has "phone": null, which must become an empty text and not the word null.
        QCOMPARE(f.section->field(QStringLiteral("phone"))->text(), QString());
        QVERIFY(!f.section->saveButton()->isEnabled());
        QCOMPARE(f.section->saveButton()->label(),
                 tr_(QStringLiteral("zorvik.user_data.buttons.no_changes")));
        // The keys go in at the end of the text, so the field reads "Vigox". The Backspace below
        // restores "Vigo", which equals the snapshot again.
        QTest::keyClicks(f.section->field(QStringLiteral("city")), QStringLiteral("x"));
        QVERIFY(f.section->hasChanges());
        QVERIFY(f.section->saveButton()->isEnabled());
        QCOMPARE(f.section->saveButton()->label(), tr_(QStringLiteral("zorvik.user_data.buttons.update")));
        QTest::keyClick(f.section->field(QStringLiteral("city")), Qt::Key_Backspace);
        QVERIFY(!f.section->hasChanges());
        QVERIFY(!f.section->saveButton()->isEnabled());
        // Blanks around a value are not a change.
        QTest::keyClicks(f.section->field(QStringLiteral("city")), QStringLiteral("  "));
        // The field now holds "Vigo" and two blanks; it is trimmed before it is compared with the
        // snapshot.
        QVERIFY(!f.section->hasChanges());
    }

    void noChangesSendsNothing() {
        SectionFixture f;
        QVERIFY(f.loaded());
        // Called directly because the button is disabled without changes and a click on it would
        // do nothing.
        test::await(f.section->_save());
        QVERIFY(
            Toast::visibleTexts(f.section).contains(tr_(QStringLiteral("zorvik.user_data.save_no_changes"))));
        // The one request is the GET of the first load; requestsTo() counts all methods of a path,
        // so a PATCH would make it two.
        QVERIFY(f.server.requestsTo(QStringLiteral("/api/me/")).size() == 1);
    }

    void savesTrimmedWithTinAndReloads() {
        SectionFixture f;
        f.server.on("PATCH", QStringLiteral("/api/me/"), StubServer::Reply{200, "{}"});
        QVERIFY(f.loaded());
        f.section->field(QStringLiteral("first"))->setText(QStringLiteral("  Ana María "));
        f.section->saveButton()->click();
        // The callback runs again once the save has been answered and the profile reloaded, so a
        // count of 2 means that the PATCH has already been recorded.
        QTRY_COMPARE_WITH_TIMEOUT(f.loads, 2, 3000);
        QJsonObject sent;
        // The path has also received the GETs of both loads, so the PATCH is picked out by its
        // method.
        for (const auto &r : f.server.requestsTo(QStringLiteral("/api/me/")))
            if (r.method == "PATCH") sent = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(sent.value(QStringLiteral("first_name")).toString(), QStringLiteral("Ana María"));
        QCOMPARE(sent.value(QStringLiteral("TIN")).toString(), QStringLiteral("X123"));
        QCOMPARE(sent.value(QStringLiteral("provance")).toString(), QStringLiteral("Pontevedra"));
        QVERIFY(!sent.contains(QStringLiteral("dni")));
        // The stub's GET still returns the old profile. This shows that form and snapshot agree
        // after the reload, not that the new name came back.
        QVERIFY(!f.section->hasChanges()); // new snapshot
    }

    void requiredNamesBlockSaving() {
        SectionFixture f;
        QVERIFY(f.loaded());
        // Blanks alone count as an empty name, because the value is trimmed before the check.
        f.section->field(QStringLiteral("last"))->setText(QStringLiteral("   "));
        test::await(f.section->_save());
        QCOMPARE(f.section->fieldError(QStringLiteral("last")),
                 tr_(QStringLiteral("zorvik.user_data.validation.required")));
        // The first name still holds "Ana", so the error must stay with the field that caused it.
        QVERIFY(f.section->fieldError(QStringLiteral("first")).isEmpty());
    }

    void loadFailureShowsBannerAndRetry() {
        SectionFixture f;
        QVERIFY(f.loaded());
        // Registering the same method and path again replaces the earlier reply, so the next load
        // fails and the one after it succeeds.
        f.server.on("GET", QStringLiteral("/api/me/"), StubServer::Reply{500, "<html>"});
        test::await(f.section->_load(false));
        // value_or turns a missing error into an empty text, so the comparison fails with a
        // message if no banner was set.
        QCOMPARE(f.section->error().value_or(QString()), tr_(QStringLiteral("zorvik.user_data.load_error")));
        f.server.on("GET", QStringLiteral("/api/me/"), StubServer::Reply{200, kUserDataProfile});
        test::await(f.section->_load(false));
        QVERIFY(!f.section->error());
    }

    // The section's dialog wants 8 characters and ends the session; the
    // simple one wants 6 and leaves that to its caller.
    void passwordDialogRules() {
        SectionFixture f;
        QVERIFY(f.loaded());
        f.server.on("POST", QStringLiteral("/api/user/change-password/"), StubServer::Reply{200, "{}"});

        ChangePasswordDialog section(ChangePasswordDialog::Rules::section, Qt::blue);
        section.currentField()->setText(QStringLiteral("old"));
        // Seven characters, one short of the section's eight. Both fields hold the same text, so
        // the length is the only rule broken.
        section.newField()->setText(QStringLiteral("1234567"));
        section.repeatField()->setText(QStringLiteral("1234567"));
        test::await(section._save());
        QCOMPARE(section.fieldError(1),
                 tr_(QStringLiteral("zorvik.user_data.password_modal.new_min_length")));
        // Now the repeat differs from the new password, and the message must appear at index 2,
        // the repeat field; index 1 is the new password.
        section.repeatField()->setText(QStringLiteral("7654321"));
        test::await(section._save());
        QCOMPARE(section.fieldError(2),
                 tr_(QStringLiteral("zorvik.user_data.password_modal.repeat_mismatch")));
        // Both attempts were stopped in the dialog, before anything was sent.
        QVERIFY(f.server.requestsTo(QStringLiteral("/api/user/change-password/")).isEmpty());

        ChangePasswordDialog simple(ChangePasswordDialog::Rules::simple, Qt::blue);
        simple.currentField()->setText(QStringLiteral("old"));
        // Five characters, one short of six. The simple rules report this through errorText() and
        // not at a field.
        simple.newField()->setText(QStringLiteral("12345"));
        simple.repeatField()->setText(QStringLiteral("12345"));
        test::await(simple._save());
        QCOMPARE(simple.errorText(), tr_(QStringLiteral("zorvik.user_data.change_pass_min_6")));
        // The same seven characters that the section's rules refused are enough here.
        simple.newField()->setText(QStringLiteral("1234567"));
        simple.repeatField()->setText(QStringLiteral("1234567"));
        test::await(simple._save());
        const auto sent = f.server.requestsTo(QStringLiteral("/api/user/change-password/"));
        // Exactly one request in total, so the attempt with five characters did not reach the
        // server.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(
            QJsonDocument::fromJson(sent[0].body).object().value(QStringLiteral("new_password")).toString(),
            QStringLiteral("1234567"));
    }

    void failedChangeKeepsDialogOpen() {
        SectionFixture f;
        QVERIFY(f.loaded());
        f.server.on("POST", QStringLiteral("/api/user/change-password/"),
                    StubServer::Reply{400, R"({"detail":"wrong"})"});
        f.section->passwordButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(ModalOverlay::openOverlays().size(), 1, 2000);
        auto *dialog = ModalOverlay::openOverlays().first()->findChild<ChangePasswordDialog *>();
        QVERIFY(dialog);
        dialog->currentField()->setText(QStringLiteral("old"));
        // Exactly eight characters, the shortest the section's dialog accepts, so the refusal
        // comes from the server and not from the dialog's own check.
        dialog->newField()->setText(QStringLiteral("abcdefgh"));
        dialog->repeatField()->setText(QStringLiteral("abcdefgh"));
        dialog->saveButton()->click();
        // The back end's "wrong" is not shown; the user gets the generic text.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->errorText(),
                                  tr_(QStringLiteral("zorvik.user_data.password_modal.error_generic")), 3000);
        // What was typed stays in place, so the user can correct it and try again.
        QCOMPARE(dialog->newField()->text(), QStringLiteral("abcdefgh"));
        QCOMPARE(ModalOverlay::openOverlays().size(), 1);
    }

    void successfulChangeEndsSession() {
        SectionFixture f;
        QVERIFY(f.loaded());
        bool tunnelDown = false;
        // Takes the place of the real tunnel hook and only notes that it was called. The co_return
        // makes the lambda a coroutine, as the hook's Task type needs.
        AuthService::disconnectTunnel = [&tunnelDown]() -> QCoro::Task<void> {
            tunnelDown = true;
            co_return;
        };
        // A stored VPN choice that belongs to the session; it must be gone once the session has
        // ended.
        f.platform.prefs->setString(QStringLiteral("vpn_last_country"), QStringLiteral("de"));
        f.server.on("POST", QStringLiteral("/api/user/change-password/"), StubServer::Reply{200, "{}"});
        f.section->passwordButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(ModalOverlay::openOverlays().size(), 1, 2000);
        auto *dialog = ModalOverlay::openOverlays().first()->findChild<ChangePasswordDialog *>();
        dialog->currentField()->setText(QStringLiteral("old"));
        dialog->newField()->setText(QStringLiteral("abcdefgh"));
        dialog->repeatField()->setText(QStringLiteral("abcdefgh"));
        // Return in the last field submits like the save button.
        QTest::keyClick(dialog->repeatField(), Qt::Key_Return);
        // The login page arrives after several asynchronous steps, so its appearance is awaited
        // first. The checks below rely on the cleanup being finished by then.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage *>(f.top()), 3000);
        QVERIFY(tunnelDown);
        QVERIFY(!f.platform.prefs->contains(QStringLiteral("vpn_last_country")));
        QVERIFY(!f.platform.secrets->values.contains(AuthService::kAuthToken));
    }
};

// Real widgets are shown and typed into, so a full application object is needed here.
QTEST_MAIN(UserDataTest)
#include "account_user_data_test.moc"
