// The yardstick of the start-up benchmark: the least a Qt Widgets program
// does to put a window of the client's size on the screen.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
