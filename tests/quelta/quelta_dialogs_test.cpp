// The add and edit client dialogs, driven through their real widgets: the
// validation table, the terms, what each dialog hands back, arrow-key focus,
// and closing through the awaited overlay.
#include "core/async.h"
#include "core/durations.h"
#include "i18n/i18n.h"
#include "pages/quelta_dashboard/add_client_dialog.h"
#include "pages/quelta_dashboard/edit_client_dialog.h"
#include "pages/quelta_dashboard/quelta_form_field.h"
#include "pages/quelta_dashboard/seg_btn.h"
#include "support/await.h"
#include "support/fakes.h"
#include "widgets/toast.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

// Drives the add and edit client dialogs with simulated clicks and keystrokes, then checks error
// keys, visibility, focus and the data they hand back. Most cases build a dialog directly on the
// host window and watch its submitted signal with a spy; the others go through the static open()
// coroutine and poll an optional that it fills in. Every case, and every row of a table, starts
// with a new TestPlatform and a new host window. Expected errors are written as translation keys,
// so a change of wording does not touch the tables. The metatype declared here is what lets a
// create request be read back out of the spy's QVariant.
Q_DECLARE_METATYPE(QueltaClientCreateRequest)

namespace {
// Replaces the content of a field through real key events. Clearing comes first because the edit
// dialog opens with values already filled in; an empty text therefore leaves the field blank,
// which the edit table uses for its cleared fields.
void type(QueltaFormField *field, const QString &text) {
    QWidget *editor = field->editor();
    editor->setFocus();
    // A null lineEdit() marks a multi-line field, such as the comment, so multiLine() must be
    // valid in that case.
    if (auto *line = field->lineEdit())
        line->clear();
    else
        field->multiLine()->clear();
    QTest::keyClicks(editor, text);
}

// The stored client that the edit dialog opens with. The personal fields are filled for both
// types, so only the type decides which of them the dialog shows.
QueltaClientRecord record(QueltaClientType kind) {
    QueltaClientRecord r;
    r.id = 7;
    r.clientType = kind;
    r.vpnClientName = QStringLiteral("laptop-ana");
    r.firstName = QStringLiteral("Ana");
    r.lastName = QStringLiteral("Pérez");
    r.email = QStringLiteral("ana@example.org");
    r.comments = QStringLiteral("old note");
    return r;
}
} // namespace

class QueltaDialogsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    // Created in init() and deleted in cleanup(). The cases hand it to their dialogs and delete
    // none of those themselves.
    QWidget *host = nullptr;

private slots:
    // The platform is set up before any widget exists. The host has to be shown, because
    // isVisible() on a field is true only when all its ancestors are visible too, and many checks
    // below rely on that.
    void init() {
        tp = std::make_unique<TestPlatform>();
        host = new QWidget;
        host->resize(900, 800);
        host->show();
    }
    void cleanup() {
        // The window goes before the platform, so that widgets being destroyed can still reach
        // whatever the platform provides.
        delete host;
        tp.reset();
    }

    // Submitting validates every visible field at once; nothing validates while typing.
    void addValidation_data() {
        QTest::addColumn<bool>("invited");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("nameError");
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<QString>("emailError");
        // Stands for "no error expected" and compares equal to what the key lambda in
        // addValidation() gives for a field without an error.
        const QString ok;
        const QString req = QStringLiteral("quelta.clients.field_required");
        const QString min6 = QStringLiteral("quelta.clients.field_min_6");
        const QString bad = QStringLiteral("quelta.clients.field_email_invalid");
        QTest::newRow("admin, blank name") << false << ""
                                           << ""
                                           << "" << req << ok << ok;
        // A name of blanks only counts as missing, just like an empty one.
        QTest::newRow("admin, blanks only") << false << "   "
                                            << ""
                                            << "" << req << ok << ok;
        // For an admin the password and e-mail fields stay hidden and untouched, and they must not
        // report an error or hold back the submission.
        QTest::newRow("admin, invited fields not checked") << false << "pc"
                                                           << "x"
                                                           << "nope" << ok << ok << ok;
        QTest::newRow("admin, valid") << false << "office-pc"
                                      << ""
                                      << "" << ok << ok << ok;
        // One character below the minimum: "abcde" has five, so the length error is expected, not
        // the "required" one.
        QTest::newRow("invited, password of five") << true << "ana"
                                                   << "abcde"
                                                   << "a@b.c" << ok << min6 << ok;
        // The "required" key stands in the name column here; addValidation() moves it to the
        // password before comparing. Six blanks would satisfy a plain length check, but they count
        // as a missing password.
        QTest::newRow("invited, six blanks") << true << "ana"
                                             << "      "
                                             << "a@b.c" << req << ok << ok;
        // Seven characters are typed and five remain after trimming, so the length check must look
        // at the trimmed text. The request itself still carries the password untrimmed, see
        // addRequest().
        QTest::newRow("invited, five after trimming") << true << "ana"
                                                      << " abcde "
                                                      << "a@b.c" << ok << min6 << ok;
        QTest::newRow("invited, blank e-mail") << true << "ana"
                                               << "secret1"
                                               << "" << ok << ok << req;
        QTest::newRow("invited, no point") << true << "ana"
                                           << "secret1"
                                           << "ana@example" << ok << ok << bad;
        QTest::newRow("invited, no at sign") << true << "ana"
                                             << "secret1"
                                             << "ana.example.org" << ok << ok << bad;
        // Accepted: the text has both an at sign and a point, and their order is not checked. The
        // two rows above each lack one of them and are refused.
        QTest::newRow("invited, point before the at sign") << true << "ana"
                                                           << "secret1"
                                                           << "a.na@example" << ok << ok << ok;
        // All three errors must appear after a single click; the first one found must not hide the
        // others.
        QTest::newRow("invited, all wrong") << true << ""
                                            << "abc"
                                            << "x" << req << min6 << bad;
    }
    void addValidation() {
        QFETCH(bool, invited);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, email);
        QFETCH(QString, nameError);
        QFETCH(QString, passwordError);
        QFETCH(QString, emailError);
        // The six-blanks row is about the password: its name is fine.
        if (QByteArray(QTest::currentDataTag()) == "invited, six blanks") {
            name = QStringLiteral("ana");
            nameError.clear();
            passwordError = QStringLiteral("quelta.clients.field_required");
        }
        auto *d = new AddClientDialog(host);
        d->show();
        QSignalSpy submitted(d, &AddClientDialog::submitted);
        // The dialog opens with the admin type selected, so admin rows need no click. The two
        // visibility checks that follow confirm this for both types.
        if (invited) QTest::mouseClick(d->inviteSegment(), Qt::LeftButton);
        QCOMPARE(d->passwordField()->isVisible(), invited);
        QCOMPARE(d->emailField()->isVisible(), invited);
        type(d->userNameField(), name);
        if (invited) {
            type(d->passwordField(), password);
            type(d->emailField(), email);
        }
        // The click is placed near the left edge, on the box itself. The default position is the
        // widget's centre, which can miss the clickable part when the check box is wider than its
        // label.
        QTest::mouseClick(d->termsBox(), Qt::LeftButton, {}, QPoint(4, d->termsBox()->height() / 2));
        // Rules out the terms as the reason for a missing submission further down.
        QVERIFY(d->termsBox()->isChecked());
        // Typing alone shows nothing.
        QVERIFY(!d->userNameField()->errorKey());
        QTest::mouseClick(d->submitButton(), Qt::LeftButton);

        // Turns "no error" into an empty string so that it can be compared with the table.
        auto key = [](const QueltaFormField *f) { return f->errorKey().value_or(QString()); };
        QCOMPARE(key(d->userNameField()), nameError);
        QCOMPARE(key(d->passwordField()), passwordError);
        QCOMPARE(key(d->emailField()), emailError);
        // The signal must come exactly when no error is expected. For "abcde" passwordError is the
        // length key, so valid is false and the spy must stay at 0; "admin, valid" has three empty
        // columns and must give 1.
        const bool valid = nameError.isEmpty() && passwordError.isEmpty() && emailError.isEmpty();
        QCOMPARE(submitted.size(), valid ? 1 : 0);
        // A key alone is not enough: the field must also have text to show for it.
        if (!nameError.isEmpty()) QVERIFY(!d->userNameField()->errorText().isEmpty());
    }

    // The name is valid, so only the terms can stop the first submission. The same dialog is then
    // used again, which shows that a refusal leaves it open and working.
    void termsMustBeAccepted() {
        auto *d = new AddClientDialog(host);
        d->show();
        QSignalSpy submitted(d, &AddClientDialog::submitted);
        type(d->userNameField(), QStringLiteral("office-pc"));
        QTest::mouseClick(d->submitButton(), Qt::LeftButton);
        QCOMPARE(submitted.size(), 0);
        QVERIFY(d->termsError());
        // Comparing the whole list also makes sure that only one toast is shown.
        QCOMPARE(Toast::visibleTexts(d), QStringList{tr_(QStringLiteral("quelta.clients.terms_required"))});
        QVERIFY(d->isVisible());
        d->termsBox()->setFocus();
        // Accepts the terms from the keyboard; the mouse is covered by addValidation().
        QTest::keyClick(d->termsBox(), Qt::Key_Space);
        QTest::mouseClick(d->submitButton(), Qt::LeftButton);
        QCOMPARE(submitted.size(), 1);
    }

    // What the add dialog hands back, for each type.
    void addRequest() {
        auto *d = new AddClientDialog(host);
        d->show();
        QSignalSpy submitted(d, &AddClientDialog::submitted);
        QTest::mouseClick(d->inviteSegment(), Qt::LeftButton);
        QCOMPARE(d->clientType(), QueltaClientType::invited);
        // The blanks around most values are there to make trimming visible in the request.
        type(d->userNameField(), QStringLiteral("  ana-phone "));
        type(d->passwordField(), QStringLiteral(" secret1 "));
        type(d->firstNameField(), QStringLiteral(" Ana "));
        type(d->lastNameField(), QStringLiteral("Perez "));
        type(d->emailField(), QStringLiteral(" ana@example.org "));
        type(d->commentField(), QStringLiteral(" her phone "));
        d->termsBox()->setChecked(true);
        QTest::mouseClick(d->submitButton(), Qt::LeftButton);
        QCOMPARE(submitted.size(), 1);
        const auto r = submitted.at(0).at(0).value<QueltaClientCreateRequest>();
        QCOMPARE(r.clientType, QueltaClientType::invited);
        QCOMPARE(r.vpnClientName, QStringLiteral("ana-phone"));
        QCOMPARE(r.comments, QStringLiteral("her phone"));
        QCOMPARE(r.firstName, QStringLiteral("Ana"));
        QCOMPARE(r.lastName, QStringLiteral("Perez"));
        QCOMPARE(r.email, QStringLiteral("ana@example.org"));
        // No case sets this flag by hand: it is expected to be true for an invited client and
        // false for an admin.
        QVERIFY(r.authorizedEmail);
        QCOMPARE(r.password, QStringLiteral(" secret1 ")); // as typed
        QVERIFY(r.acceptedTerms);

        // Back to admin: what was typed stays in the fields, the request carries none of it.
        QTest::mouseClick(d->adminSegment(), Qt::LeftButton);
        QVERIFY(!d->emailField()->isVisible());
        // Trimming applies to the request only; the field keeps its blanks.
        QCOMPARE(d->emailField()->text(), QStringLiteral(" ana@example.org "));
        QTest::mouseClick(d->submitButton(), Qt::LeftButton);
        // The dialog built directly stays usable after a submission, and the terms are still
        // accepted, so the second click adds a second signal, read at index 1.
        QCOMPARE(submitted.size(), 2);
        const auto admin = submitted.at(1).at(0).value<QueltaClientCreateRequest>();
        QCOMPARE(admin.clientType, QueltaClientType::admin);
        QVERIFY(admin.firstName.isEmpty() && admin.lastName.isEmpty() && admin.email.isEmpty() &&
                admin.password.isEmpty());
        QVERIFY(!admin.authorizedEmail);
    }

    // Down moves to the next control, Up to the previous one, from text fields.
    void arrowKeysMoveTheFocus() {
        auto *d = new AddClientDialog(host);
        d->show();
        QTest::mouseClick(d->inviteSegment(), Qt::LeftButton);
        // Without an active window hasFocus() stays false and focusWidget() is null, so this has
        // to come before the focus is set and waited for.
        QApplication::setActiveWindow(host);
        d->userNameField()->lineEdit()->setFocus();
        QTRY_VERIFY(d->userNameField()->lineEdit()->hasFocus());
        // Each key goes to whichever widget has the focus at that moment, so the presses follow
        // the real chain of controls.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(d->passwordField()->lineEdit()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); // the eye button
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(d->firstNameField()->lineEdit()->hasFocus());
        // Two presses again, since the eye button lies between the first name and the password on
        // the way back as well.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY(d->passwordField()->lineEdit()->hasFocus());
        d->commentField()->multiLine()->setFocus();
        // The comment is empty, so Up has no line to move to within it and must leave the field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY(d->emailField()->lineEdit()->hasFocus());
    }

    void eyeButtonShowsThePassword() {
        auto *d = new AddClientDialog(host);
        d->show();
        QTest::mouseClick(d->inviteSegment(), Qt::LeftButton);
        QVERIFY(d->passwordField()->passwordHidden());
        QTest::mouseClick(d->passwordField()->eyeButton(), Qt::LeftButton);
        QVERIFY(!d->passwordField()->passwordHidden());
    }

    void editMap_data() {
        QTest::addColumn<bool>("invited");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("expected"); // compact JSON, or an error key
        // Only the comment is sent for an admin, and it is trimmed.
        QTest::newRow("admin: only the comment") << false << ""
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << " new note "
                                                 << R"({"comments":"new note"})";
        // Blank personal fields are left out of the map instead of being sent as empty strings; a
        // single blank counts as blank.
        QTest::newRow("invited, all cleared but the comment") << true << ""
                                                              << " "
                                                              << ""
                                                              << ""
                                                              << "hi"
                                                              << R"({"comments":"hi"})";
        // The comment is the exception: when cleared it is still sent, as an empty string. The
        // password is trimmed here, unlike in the add dialog. The keys stand in alphabetical order
        // because QJsonObject keeps them sorted.
        QTest::newRow("invited, every field")
            << true << " Ana "
            << " Perez"
            << " ana@new.org "
            << " secret9 "
            << ""
            << R"({"comments":"","email":"ana@new.org","first_name":"Ana","last_name":"Perez","password":"secret9"})";
        // The password is optional when editing, but once something is typed the minimum of six
        // applies.
        QTest::newRow("invited, short new password") << true << "Ana"
                                                     << "P"
                                                     << ""
                                                     << "abc"
                                                     << ""
                                                     << "quelta.clients.field_min_6";
        QTest::newRow("invited, bad e-mail") << true << ""
                                             << ""
                                             << "ana-at-home"
                                             << ""
                                             << ""
                                             << "quelta.clients.field_email_invalid";
        QTest::newRow("invited, no new password: not sent") << true << "Ana"
                                                            << ""
                                                            << ""
                                                            << ""
                                                            << "x"
                                                            << R"({"comments":"x","first_name":"Ana"})";
    }
    void editMap() {
        QFETCH(bool, invited);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, comment);
        QFETCH(QString, expected);
        auto *d =
            new EditClientDialog(record(invited ? QueltaClientType::invited : QueltaClientType::admin), host);
        d->show();
        QSignalSpy submitted(d, &EditClientDialog::submitted);
        // Filled from the record.
        QCOMPARE(d->_commentsCtrl->text(), QStringLiteral("old note"));
        QCOMPARE(d->_firstNameCtrl->isVisible(), invited);
        QCOMPARE(d->_passwordCtrl->isVisible(), invited);
        // Matches the start of the record's client name, "laptop-ana".
        QVERIFY(d->subtitleText().startsWith(QStringLiteral("laptop")));
        if (invited) {
            QCOMPARE(d->_emailCtrl->text(), QStringLiteral("ana@example.org"));
            type(d->_firstNameCtrl, first);
            type(d->_lastNameCtrl, last);
            type(d->_emailCtrl, email);
            type(d->_passwordCtrl, password);
        }
        type(d->_commentsCtrl, comment);
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        // Tells the two kinds of row apart: error keys start with "quelta.", while a JSON object
        // starts with a brace.
        if (expected.startsWith(QLatin1String("quelta."))) {
            QCOMPARE(submitted.size(), 0);
            // The password's error is taken first, then the e-mail's. Each error row breaks only
            // one of them, so the order cannot hide anything.
            const QString shown =
                d->_passwordCtrl->errorKey().value_or(d->_emailCtrl->errorKey().value_or(QString()));
            QCOMPARE(shown, expected);
            // There is no signal to read in an error row, and at(0) on an empty spy would be out
            // of range.
            return;
        }
        QCOMPARE(submitted.size(), 1);
        const auto map = submitted.at(0).at(0).value<QJsonObject>();
        // Comparing the whole text also catches a key that should have been left out.
        QCOMPARE(QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact)), expected);
    }

    // Opened over a screen and awaited: save gives the map, cancel and the
    // close button give nothing.
    void awaitedThroughTheOverlay() {
        // The outer optional tells whether the coroutine has finished, the inner one whether the
        // dialog gave a map. Cancelling therefore ends as a set outer value with an empty inner
        // one.
        std::optional<std::optional<QJsonObject>> answer;
        // The host and the result pointer are passed as parameters, not captured: parameters are
        // copied into the coroutine frame, while captures live in the lambda object and are lost
        // if that goes first.
        auto run = [](QWidget *h, std::optional<std::optional<QJsonObject>> *out) -> QCoro::Task<void> {
            *out = co_await EditClientDialog::open(h, record(QueltaClientType::admin));
        };
        launch(run(host, &answer));
        EditClientDialog *d = nullptr;
        QTRY_VERIFY((d = host->findChild<EditClientDialog *>()) != nullptr);
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!answer->has_value());

        // Without this the next wait would succeed at once on the answer from the cancelled
        // dialog.
        answer.reset();
        launch(run(host, &answer));
        QTRY_VERIFY((d = host->findChild<EditClientDialog *>()) != nullptr && d->isVisible());
        type(d->_commentsCtrl, QStringLiteral("kept"));
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(answer.has_value());
        // The record is an admin, so the comment is the only key.
        QCOMPARE(answer->value(), (QJsonObject{{"comments", "kept"}}));

        std::optional<std::optional<QueltaClientCreateRequest>> added;
        auto runAdd = [](QWidget *h,
                         std::optional<std::optional<QueltaClientCreateRequest>> *out) -> QCoro::Task<void> {
            *out = co_await AddClientDialog::open(h);
        };
        launch(runAdd(host, &added));
        AddClientDialog *a = nullptr;
        QTRY_VERIFY((a = host->findChild<AddClientDialog *>()) != nullptr);
        QTest::mouseClick(a->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(added.has_value());
        QVERIFY(!added->has_value());
    }

    // However short the window, the dialog stays inside it with its header
    // and its button in view, and the fields scroll; where the form fits,
    // nothing scrolls. The invited fields appear after the dialog opened.
    void dialogFitsTheWindow_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("default window") << 720 << false;
        QTest::newRow("short window") << 420 << true;
    }
    void dialogFitsTheWindow() {
        QFETCH(int, height);
        QFETCH(bool, scrolls);
        // Set before the dialog opens, replacing the size from init().
        host->resize(1100, height);
        std::optional<std::optional<QueltaClientCreateRequest>> added;
        auto runAdd = [](QWidget *h,
                         std::optional<std::optional<QueltaClientCreateRequest>> *out) -> QCoro::Task<void> {
            *out = co_await AddClientDialog::open(h);
        };
        launch(runAdd(host, &added));
        AddClientDialog *a = nullptr;
        QTRY_VERIFY((a = host->findChild<AddClientDialog *>()) != nullptr && a->isVisible());
        // The invited fields make the form taller while it is already open, so the dialog has to
        // fit itself to the window again.
        QTest::mouseClick(a->inviteSegment(), Qt::LeftButton);
        QTRY_VERIFY(a->emailField()->isVisibleTo(a));
        // Gives a widget's rectangle in host coordinates, so that widgets at different depths can
        // be compared. The widget must be a descendant of the host, as mapTo() requires.
        const auto inHost = [this](QWidget *w) { return QRect(w->mapTo(host, QPoint(0, 0)), w->size()); };
        // Waits, because the new layout may need some turns of the event loop; the checks after it
        // rely on the settled geometry.
        QTRY_VERIFY(host->rect().contains(inHost(a)));
        QVERIFY(inHost(a).contains(inHost(a->closeButton())));
        QVERIFY(inHost(a).contains(inHost(a->submitButton())));
        auto *area = a->findChild<QScrollArea *>();
        QVERIFY(area);
        // A maximum above 0 means the content is taller than the visible area: expected at a
        // height of 420, not at 720.
        QCOMPARE(area->verticalScrollBar()->maximum() > 0, scrolls);
        // The button at the bottom works: it validates (the fields are empty).
        QTest::mouseClick(a->submitButton(), Qt::LeftButton);
        QVERIFY(!a->userNameField()->errorText().isEmpty());
        QTest::mouseClick(a->closeButton(), Qt::LeftButton);
        // The coroutine writes into a local variable of this function, so it has to finish before
        // the function returns.
        QTRY_VERIFY(added.has_value());
    }
};

// Provides main() with the application object that the widgets need. The moc output is included
// below because the class with Q_OBJECT is defined in a source file.
QTEST_MAIN(QueltaDialogsTest)
#include "quelta_dialogs_test.moc"
