#include "core/heap.h"

#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Heap {

void releaseSoon() {
#if defined(__GLIBC__)
    static bool pending = false;
    if (pending) return;
    pending = true;
    QTimer::singleShot(0, [] {
        pending = false;
        // A few milliseconds of walking the free lists; called only when a
        // screen or the whole window has gone away.
        malloc_trim(0);
    });
#endif
}

} // namespace Heap
