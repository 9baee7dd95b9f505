/*
 * Declares a ticket screen that keeps its form state and loaded tickets in public underscore
 * fields, apart from the private widgets that show them. Loading and submitting are coroutines, so
 * a caller gets control back at their first real wait and must not take the work as done by then.
 */
#pragma once

#include "tickets/tickets_service.h"

#include <QCoroTask>
#include <QWidget>

class BusyButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;
class Spinner;

// The support screen: a report form (category, subject, description) and the
// user's tickets with their status chips.
class SupportTicketsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSubjectMax = 120;
    static constexpr int kDescriptionMax = 2000;

    explicit SupportTicketsPage(QWidget *parent = nullptr);

    QCoro::Task<void> loadTickets();
    QCoro::Task<void> submit();

    // The chip label of a status: its translation, else the back end's text.
    static QString statusLabel(const Ticket &t);

    QString _category = QStringLiteral("connection");
    bool _submitting = false;
    // Starts true while _tickets starts empty, so a fresh page can be told from one that loaded no
    // tickets.
    bool _loading = true;
    QList<Ticket> _tickets;

    QComboBox *categoryBox() const { return m_category; }
    QLineEdit *subjectField() const { return m_subject; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    BusyButton *submitButton() const { return m_submit; }
    QLabel *subjectError() const { return m_subjectError; }
    QLabel *descriptionError() const { return m_descriptionError; }
    QWidget *ticketList() const { return m_listBody; }

private:
    bool validate();
    QWidget *buildReportCard(QWidget *body);
    QWidget *buildTicketsCard(QWidget *body);
    void render();
    void renderList();

    // None of these pointers has a default, so the constructor must set each one before an
    // accessor or a render reads it.
    QComboBox *m_category;
    QLineEdit *m_subject;
    QLabel *m_subjectError;
    QPlainTextEdit *m_description;
    QLabel *m_descriptionError;
    BusyButton *m_submit;
    QToolButton *m_refresh;
    Spinner *m_listSpinner;
    QLabel *m_empty;
    QWidget *m_listBody;
    QVBoxLayout *m_listLayout;
};
