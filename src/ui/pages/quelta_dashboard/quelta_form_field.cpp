/*
 * Puts a label, one editor and an error message in a column, and keeps them in step with the
 * field's state. The constructor creates either the one-line or the multi-line editor, and the
 * accessors pick whichever exists. Changes to the error, the password's visibility or the language
 * all end in render(), which sets the texts, border and eye icon again from the stored keys and
 * the echo mode.
 */
#include "pages/quelta_dashboard/quelta_form_field.h"

#include "i18n/i18n.h"
#include "utils/arrow_focus.h"
#include "utils/theme.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

QueltaFormField::QueltaFormField(const QString &labelKey, Kind kind, QWidget *parent)
    : QWidget(parent), m_labelKey(labelKey) {
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("color: #374151; font-weight: 600;"));
    col->addWidget(m_label);

    if (kind == Kind::multiline) {
        m_multi = new QPlainTextEdit(this);
        // Without this, Tab would type a tab character and keep the keyboard inside the box.
        m_multi->setTabChangesFocus(true);
        // Up to four lines; longer comments scroll inside the box.
        const int line = m_multi->fontMetrics().lineSpacing();
        // With a line spacing of 16 px the box is 16 * 4 + 18 = 82 px high.
        m_multi->setFixedHeight(line * 4 + 18);
        m_multi->setStyleSheet(
            QStringLiteral("QPlainTextEdit { border: 1px solid #d1d5db; border-radius: 8px; padding: 4px; "
                           "background: white; } QPlainTextEdit:focus { border: 2px solid %1; }")
                .arg(Theme::css(Theme::brand)));
        ArrowFocus::install(m_multi);
        m_label->setBuddy(m_multi); // a screen reader names the field by its label
        col->addWidget(m_multi);
    } else {
        auto *row = new QHBoxLayout();
        row->setSpacing(6);
        m_line = new QLineEdit(this);
        // A hint for input methods such as on-screen keyboards; no validator is set, and error
        // messages come from the caller through setError().
        if (kind == Kind::email) m_line->setInputMethodHints(Qt::ImhEmailCharactersOnly);
        ArrowFocus::install(m_line);
        m_label->setBuddy(m_line);
        row->addWidget(m_line, 1);
        if (kind == Kind::password) {
            m_line->setEchoMode(QLineEdit::Password);
            m_eye = new QToolButton(this);
            m_eye->setProperty("kind", "icon");
            m_eye->setFocusPolicy(Qt::StrongFocus);
            m_eye->setCursor(Qt::PointingHandCursor);
            ArrowFocus::install(m_eye);
            connect(m_eye, &QToolButton::clicked, this, [this] {
                // The echo mode is itself the record of whether the password is hidden; render()
                // then reads it to choose the icon.
                m_line->setEchoMode(m_line->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                              : QLineEdit::Password);
                render();
            });
            row->addWidget(m_eye);
        }
        col->addLayout(row);
    }

    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b91c1c; font-size: 9pt;"));
    m_error->hide();
    col->addWidget(m_error);
    render();
}

QWidget *QueltaFormField::editor() const {
    // The constructor sets exactly one of the two pointers, so a null m_line means the multi-line
    // editor exists.
    return m_line ? static_cast<QWidget *>(m_line) : static_cast<QWidget *>(m_multi);
}

QString QueltaFormField::text() const {
    return m_line ? m_line->text() : m_multi->toPlainText();
}

void QueltaFormField::setText(const QString &text) {
    if (m_line)
        m_line->setText(text);
    else
        m_multi->setPlainText(text);
}

void QueltaFormField::setError(const std::optional<QString> &key) {
    // The key is stored, not the translated text, so that a language change can translate a
    // message already on show.
    m_errorKey = key;
    render();
}

QString QueltaFormField::errorText() const {
    // isHidden() looks at the label's own flag. isVisible() would also be false while the dialog
    // around it is not shown yet.
    return m_error->isHidden() ? QString() : m_error->text();
}

bool QueltaFormField::passwordHidden() const {
    return m_line && m_line->echoMode() == QLineEdit::Password;
}

void QueltaFormField::render() {
    m_label->setText(tr_(m_labelKey));
    m_error->setVisible(m_errorKey.has_value());
    if (m_errorKey) m_error->setText(tr_(*m_errorKey));
    if (m_line) {
        // With an error, both the normal and the focused border are red, so focusing the field
        // does not hide its error state.
        const QColor border = m_errorKey ? QColor(0xB9, 0x1C, 0x1C) : QColor(0xD1, 0xD5, 0xDB);
        m_line->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: "
                                             "7px 8px; background: white; } QLineEdit:focus { border: 2px "
                                             "solid %2; }")
                                  .arg(Theme::css(border), Theme::css(m_errorKey ? border : Theme::brand)));
    }
    if (m_eye) {
        m_eye->setIcon(Icons::icon(passwordHidden() ? Icon::eye : Icon::eyeOff, Theme::textGrey, 18));
        m_eye->setToolTip(tr_(QStringLiteral("quelta.clients.show_password")));
    }
}

void QueltaFormField::changeEvent(QEvent *e) {
    // The label, message and tool tip were set as plain translated strings, so they must be
    // fetched again.
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}
