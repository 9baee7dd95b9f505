#pragma once

#include <QWidget>

// The home screen of the root: it always shows a SplashPage.
class AppEntry : public QWidget {
    Q_OBJECT
public:
    explicit AppEntry(QWidget *parent = nullptr);
};
