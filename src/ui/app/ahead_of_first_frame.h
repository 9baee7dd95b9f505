#pragma once

#include <QString>

#include <thread>

// Work the first frame needs that does not need the GUI thread, begun on a
// thread of its own before the application object is built (which keeps the
// main thread busy for about 20 ms): fontconfig reads its configuration and
// font caches (about 7 ms, otherwise paid by the first text the loader
// measures; Qt's font database then finds them read), then, once the
// application stands, the loader's pictures are decoded (about 8 ms of CPU).
// With a second core the first frame waits for neither; on one core nothing
// changes but a thread's start. Lives as long as `main`; the thread is joined
// when it goes (finish()).
//
// Built on the thread that then builds the application: Qt takes the first
// thread that touches it for the main one, and an application built on
// another finds no event dispatcher to wake for window-system input (the
// window is drawn but ignores the mouse and keyboard).
class AheadOfFirstFrame {
public:
    AheadOfFirstFrame();
    // The loader's logo and map at these paths instead (tests).
    AheadOfFirstFrame(const QString &logo, const QString &map);
    ~AheadOfFirstFrame();
    AheadOfFirstFrame(const AheadOfFirstFrame &) = delete;
    AheadOfFirstFrame &operator=(const AheadOfFirstFrame &) = delete;

    // Lets go of what the first frame did not take (started minimised, say).
    static void done();
    // The application object stands: the pictures may be decoded now (the
    // image plugins read its library paths). Built after an application
    // exists (tests), the thread does not wait for this.
    static void applicationReady();
    // Waits for the thread: before the application object goes.
    void finish();

private:
    std::thread m_thread;
};
