#pragma once

#include <QWidget>

// What this client is: a title bar with the way back, the product word in
// the brand colour and the about text.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
};
