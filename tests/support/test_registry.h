// Most test files end in QTEST_MAIN(SomeTest) and would each be a program of
// their own. Linking 60 programs against the whole client is most of a first
// build, so they are compiled into one program, quelta_tests, and CTest runs
// each as `quelta_tests CLASS` (one test per process, as before). The build
// puts this header in front of every file of that program: it turns Qt's
// main() into an entry registered under the test class's name, and
// tests/support/test_main.cpp picks the entry by name.
#pragma once

#include <QtTest/qtest.h>

namespace quelta_test {
using Entry = int (*)(int argc, char *argv[]);
bool add(const char *name, Entry entry);
} // namespace quelta_test

#ifdef QUELTA_TEST_REGISTRY
// The entry's names are unique per file, so that the test files can also be
// compiled several to a unit (the unity build of quelta_tests).
#define QUELTA_TEST_CAT2(a, b) a##b
#define QUELTA_TEST_CAT(a, b) QUELTA_TEST_CAT2(a, b)
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                  \
    QUELTA_TEST_ENTRY(TestObject, QUELTA_TEST_CAT(quelta_test_entry_, __COUNTER__), __VA_ARGS__)
#define QUELTA_TEST_ENTRY(TestObject, entry, ...)                                                            \
    static int entry(int argc, char *argv[]) {                                                               \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        __VA_ARGS__                                                                                          \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }                                                                                                        \
    [[maybe_unused]] static const bool QUELTA_TEST_CAT(entry, _added) = quelta_test::add(#TestObject, &entry);
#endif
