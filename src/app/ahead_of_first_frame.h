#pragma once

#include <thread>

// Work the first frame needs that does not need the GUI thread, begun on a
// thread of its own before the application object is built (which keeps the
// main thread busy for about 20 ms): the loader's pictures are decoded
// (about 8 ms of CPU) and fontconfig reads its configuration and font caches
// (about 7 ms, otherwise paid by the first text the loader measures; Qt's
// font database then finds them read). With a second core the first frame
// waits for neither; on one core nothing changes but a thread's start.
// Lives as long as `main`; the thread is joined when it goes.
class AheadOfFirstFrame {
public:
    AheadOfFirstFrame();
    ~AheadOfFirstFrame();
    AheadOfFirstFrame(const AheadOfFirstFrame &) = delete;
    AheadOfFirstFrame &operator=(const AheadOfFirstFrame &) = delete;

    // Lets go of what the first frame did not take (started minimised, say).
    static void done();

private:
    std::thread m_thread;
};
