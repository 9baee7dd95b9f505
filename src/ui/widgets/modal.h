#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

class QPropertyAnimation;
class QScrollArea;

// Dialogs and bottom panels, opened over the current screen and awaited
// without a nested event loop:
//
//   auto *overlay = ModalOverlay::open(this, content, {});
//   QVariant answer = co_await overlay->result();   // resumes when it closes
//   if (!self) co_return;                           // the screen may be gone
//
// The overlay belongs to the screen it was opened on: pushing another screen
// hides it with that screen, popping back shows it again, and replacing the
// whole stack destroys it. `result()` always resumes: with the value given to
// `finish`, or with an invalid QVariant when the overlay was dismissed or
// destroyed. The awaited state lives outside the widget, so a destroyed
// overlay never leaves a coroutine waiting.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Placement { center, bottom };
    struct Options {
        Placement placement = Placement::center;
        bool barrierDismissible = true; // a click outside closes it
        bool userClosable = true;       // Escape closes it
        qreal barrierOpacity = 0.35;    // black layer
        int maxWidth = 520;             // of the content
        qreal maxHeightFraction = 0.9;  // of the window (bottom panels scroll beyond it)
    };

    static ModalOverlay *open(QWidget *context, QWidget *content, Options options);
    static ModalOverlay *open(QWidget *context, QWidget *content) {
        return open(context, content, Options{});
    }

    // Closes the overlay with `result` (the awaiting flow resumes).
    void finish(QVariant result = {});
    QCoro::Task<QVariant> result() const;
    QWidget *content() const { return m_content; }
    bool finished() const;

    // The screen an overlay opened from `context` belongs to.
    static QWidget *hostFor(QWidget *context);
    // Open overlays on `host` (or anywhere when null), oldest first.
    static QList<ModalOverlay *> openOverlays(QWidget *host = nullptr);

signals:
    void closed(QVariant result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    struct State;
    ModalOverlay(QWidget *host, QWidget *content, Options options);
    ~ModalOverlay() override;
    void relayout();

    Options m_options;
    QWidget *m_content;
    QWidget *m_frame;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_previousFocus;
    std::shared_ptr<State> m_state;
};

// The frame of a dialog: a white rounded card holding the caller's widgets.
class DialogCard : public QWidget {
    Q_OBJECT
public:
    explicit DialogCard(QWidget *parent = nullptr, int radius = 16);

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    int m_radius;
};

// The frame of a bottom panel: rounded top corners and a small grab handle.
class BottomPanel : public QWidget {
    Q_OBJECT
public:
    explicit BottomPanel(QWidget *parent = nullptr);
    // Put the rows here.
    class QVBoxLayout *body() const {
        return m_body;
    }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    class QVBoxLayout *m_body;
};
