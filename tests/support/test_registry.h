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
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                  \
    static int quelta_test_entry(int argc, char *argv[]) {                                                   \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        __VA_ARGS__                                                                                          \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }                                                                                                        \
    [[maybe_unused]] static const bool quelta_test_added = quelta_test::add(#TestObject, &quelta_test_entry);
#endif
