#pragma once

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QToolButton;
class Spinner;

// The installed version with a refresh button; the version is read once per
// run and cached (the refresh reads it again).
class AppVersionCard : public QWidget {
    Q_OBJECT
public:
    explicit AppVersionCard(QWidget *parent = nullptr);
    void _load(bool force);
    bool loading() const { return m_loading; }
    QString versionText() const;
    QToolButton *refreshButton() const { return m_refresh; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void render();
    bool m_loading = true;
    QString m_version;
    QLabel *m_text;
    Spinner *m_spinner;
    QToolButton *m_refresh;
};
