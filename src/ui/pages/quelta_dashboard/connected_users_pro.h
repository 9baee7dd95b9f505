#pragma once

#include "quelta/quelta_records.h"

#include <QFrame>
#include <QList>

class QLabel;
class QVBoxLayout;

// The users connected to the server: title, a pill with how many are online,
// and one card per user in the back end's order (name, since when, online
// badge, remote and tunnel addresses, received and sent bytes); addresses and
// counters side by side on a card of at least 420 px.
class ConnectedUsersPro : public QFrame {
    Q_OBJECT
public:
    explicit ConnectedUsersPro(QWidget *parent = nullptr);
    void render(const QList<QueltaConnectedUser> &users);

    QString pillText() const;
    bool emptyShown() const;
    QList<QWidget *> userCards() const { return m_cards; }

protected:
    void changeEvent(QEvent *e) override;

private:
    QLabel *m_title;
    QLabel *m_pill;
    QLabel *m_empty;
    QVBoxLayout *m_list;
    QList<QWidget *> m_cards;
    QList<QueltaConnectedUser> m_users;
    bool m_rendered = false;
};
