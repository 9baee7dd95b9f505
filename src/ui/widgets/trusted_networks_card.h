#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ToggleSwitch;

// The settings card of the plans that protect by themselves on networks the
// user does not trust: the switch, the network the computer is on now (and
// whether it is trusted), a button to trust it, the list of trusted networks
// (each with a remove button) and a field to add one by name. Without
// NetworkManager the card says the feature is unavailable.
class TrustedNetworksCard : public QWidget {
    Q_OBJECT
public:
    explicit TrustedNetworksCard(QWidget *parent = nullptr);

    ToggleSwitch *toggle() const { return m_switch; }
    QLabel *networkLabel() const { return m_network; }
    QPushButton *trustCurrentButton() const { return m_trustCurrent; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *addButton() const { return m_add; }
    // The shown entries, in order, and the remove button of each.
    QStringList shownEntries() const;
    QToolButton *removeButton(const QString &entry) const;

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *e) override;

private:
    void render();
    void addTyped();

    ToggleSwitch *m_switch;
    QLabel *m_network;
    QPushButton *m_trustCurrent;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QLabel *m_empty;
    QLineEdit *m_name;
    QPushButton *m_add;
};
