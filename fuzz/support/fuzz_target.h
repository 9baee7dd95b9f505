#pragma once
// One fuzz target = one file in fuzz/targets/ that starts with
//
//   QUELTA_FUZZ_TARGET(name) { … use data, size … return 0; }
//
// In the libFuzzer build (-DQUELTA_FUZZ=ON) this is LLVMFuzzerTestOneInput;
// in the normal build every target is compiled into the replay program that
// the unit test "fuzz_<name>" runs on the kept inputs.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

using TargetFn = int (*)(const std::uint8_t *data, std::size_t size);

// Registers a target with the replay program (unused by libFuzzer).
struct Registration {
    Registration(const char *name, TargetFn fn);
};

// An invariant of the code under test: a broken one aborts like a crash, so
// libFuzzer keeps the input and the replay test fails.
[[noreturn]] void fail(const char *target, const char *what, const QString &detail = {});

inline QByteArray bytes(const std::uint8_t *data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Splits an input in two at the first NUL byte (the whole input and nothing
// when there is none): targets that read two texts take them this way.
inline std::pair<QByteArray, QByteArray> splitAtNul(const QByteArray &in) {
    const qsizetype nul = in.indexOf('\0');
    if (nul < 0) return {in, {}};
    return {in.left(nul), in.mid(nul + 1)};
}

// A scratch folder of this process (created once, removed at exit) for the
// targets whose parser reads files.
const QString &scratchDir();

} // namespace fuzz

#define QUELTA_FUZZ_CHECK(cond, detail)                                                                      \
    do {                                                                                                     \
        if (!(cond)) ::fuzz::fail(quelta_fuzz_name, #cond, (detail));                                        \
    } while (0)

#ifdef QUELTA_FUZZ_REPLAY
#define QUELTA_FUZZ_TARGET(name)                                                                             \
    [[maybe_unused]] static const char *const quelta_fuzz_name = #name;                                      \
    static int quelta_fuzz_##name(const std::uint8_t *data, std::size_t size);                               \
    static const ::fuzz::Registration quelta_fuzz_registration_##name(#name, &quelta_fuzz_##name);           \
    static int quelta_fuzz_##name(const std::uint8_t *data, std::size_t size)
#else
#define QUELTA_FUZZ_TARGET(name)                                                                             \
    [[maybe_unused]] static const char *const quelta_fuzz_name = #name;                                      \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
#endif
