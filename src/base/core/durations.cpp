/*
 * Keeps one process-wide set of durations, which ScopedDurations replaces and later restores;
 * nested scopes must therefore end in reverse order.
 */
#include "core/durations.h"

#include <algorithm>

namespace {
Durations &current() {
    static Durations d;
    return d;
}
} // namespace

const Durations &Durations::get() {
    return current();
}

void Durations::set(const Durations &d) {
    current() = d;
}

Durations Durations::scaled(int factor) {
    Durations d;
    const int f = std::max(1, factor);
// Integer division with a floor: at factor 100, 250 ms becomes 2 ms and 50 ms becomes 1 ms.
#define QUELTA_SCALE(name, value) d.name = std::max(ms(1), d.name / f);
    QUELTA_DURATIONS(QUELTA_SCALE)
#undef QUELTA_SCALE
    return d;
}

ScopedDurations::ScopedDurations(const Durations &d) : m_previous(Durations::get()) {
    Durations::set(d);
}

ScopedDurations::~ScopedDurations() {
    Durations::set(m_previous);
}
