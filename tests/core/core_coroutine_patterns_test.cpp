// g++ 12 (the compiler of this platform) miscompiles two coroutine shapes
// with QCoro 0.8, both reproduced here:
//  - a co_await inside an if/while/for/switch condition: the awaiting frame is
//    later resumed through a dangling handle (a crash when the awaited task
//    really suspends);
//  - a lambda with captures written inside a co_await expression: its
//    captures are destroyed twice (heap corruption, freed texts read later).
// Both crash only at run time and only on some paths, so this test scans the
// sources and names every place that uses them. The fix is always the same:
// put the awaited result in a named local, and name the lambda before the
// co_await.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {
// Finds the two coroutine shapes by reading sources as text. scan() walks the given directories,
// has codeOnly() blank comments and literals, runs regular expressions on the result and returns
// one Finding per hit, with a path relative to the root, a line number counted from 1, and the
// reason followed by the source line. Blanking keeps positions, so an offset found in the blanked
// text also gives the line in the raw text. One test tries the scanner on small samples, the other
// runs it over the source tree.
struct Finding {
    QString file;
    int line;
    QString text;
};

int lineOf(const QString &text, qsizetype pos) {
    return int(text.left(pos).count(QLatin1Char('\n'))) + 1;
}

// Comments and string literals blanked out (kept the same length, so
// positions and line numbers stay right).
QString codeOnly(const QString &text) {
    QString out = text;
    enum { Code, Line, Block, Str, Chr } state = Code;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        const QChar n = i + 1 < out.size() ? out[i + 1] : QChar();
        switch (state) {
        case Code:
            if (c == '/' && n == '/')
                state = Line;
            else if (c == '/' && n == '*')
                state = Block;
            else if (c == '"')
                state = Str;
            else if (c == '\'')
                state = Chr;
            // The character that opens a comment or literal stays in place; blanking starts with
            // the one after it. So a lone '/' is left of a line comment, and a string keeps both
            // quotes.
            continue;
        case Line:
            if (c == '\n')
                state = Code;
            else
                out[i] = ' ';
            continue;
        case Block:
            if (c == '*' && n == '/') {
                // Both characters are taken in one step, so the '/' is not read again as the start
                // of a new comment.
                out[i] = out[i + 1] = ' ';
                ++i;
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            continue;
        case Str:
        case Chr:
            // An escaped character is blanked together with its backslash, so \" does not end the
            // string. A line break after the backslash is kept, or the line numbers after it would
            // be off by one.
            if (c == '\\') {
                out[i] = ' ';
                if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
            } else if ((state == Str && c == '"') || (state == Chr && c == '\'')) {
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            continue;
        }
    }
    return out;
}

// The text of the parenthesised condition starting at `open` (a '(').
QString parenthesised(const QString &code, qsizetype open) {
    int depth = 0;
    // Depth returns to 0 at the matching bracket: for (ok(co_await g())) it goes 1, 2, 3, 2, 1, 0,
    // and the whole text is returned, outer brackets included.
    for (qsizetype i = open; i < code.size(); ++i) {
        if (code[i] == '(')
            ++depth;
        else if (code[i] == ')' && --depth == 0)
            return code.mid(open, i - open + 1);
    }
    // Never closed: the rest of the text is taken as the condition.
    return code.mid(open);
}

QList<Finding> scan(const QString &root, const QStringList &dirs) {
    static const QRegularExpression condition(QStringLiteral("\\b(if|while|for|switch)\\s*\\("));
    static const QRegularExpression await(QStringLiteral("\\bco_await\\b"));
    // A bracket pair that holds a name, = or & and is followed by '('. An empty [] has nothing to
    // capture and does not match, nor does the subscript in g(list[i]), where ')' follows.
    static const QRegularExpression capturingLambda(
        QStringLiteral("\\[[^\\[\\]]*[A-Za-z_=&][^\\[\\]]*\\]\\s*\\("));
    QList<Finding> findings;
    for (const QString &dir : dirs) {
        QDirIterator it(root + '/' + dir, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/build"))) continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString raw = QString::fromUtf8(f.readAll());
            const QString code = codeOnly(raw);
            const QString rel = QDir(root).relativeFilePath(path);
            const QStringList lines = raw.split('\n');
            auto add = [&](qsizetype pos, const QString &why) {
                const int line = lineOf(code, pos);
                findings.append({rel, line, why + ": " + lines.value(line - 1).trimmed()});
            };
            for (auto m = condition.globalMatch(code); m.hasNext();) {
                const auto match = m.next();
                const QString cond = parenthesised(code, match.capturedEnd() - 1);
                if (await.match(cond).hasMatch())
                    add(match.capturedStart(), QStringLiteral("co_await in a condition"));
            }
            for (auto m = await.globalMatch(code); m.hasNext();) {
                const auto match = m.next();
                // The expression is taken to run up to the next ';', or to the end of the file if
                // there is none. That ';' may lie inside the lambda's body, as in g([url](QString
                // t) { return s(url); }), but the capture list stands before it and is still seen.
                const qsizetype end = code.indexOf(QLatin1Char(';'), match.capturedEnd());
                const QString expr = code.mid(match.capturedEnd(), end < 0 ? -1 : end - match.capturedEnd());
                if (capturingLambda.match(expr).hasMatch())
                    add(match.capturedStart(), QStringLiteral("capturing lambda inside a co_await"));
            }
        }
    }
    return findings;
}
} // namespace

// The tree test passes when nothing is found, so it proves something only as long as the sample
// test shows that the scanner still finds both shapes.
class CoreCoroutinePatternsTest : public QObject {
    Q_OBJECT
private slots:
    void scannerSeesBothShapes_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("findings");
        QTest::newRow("await in if") << "void f() { if (co_await g()) h(); }" << 1;
        QTest::newRow("negated await in if") << "void f() { if (!co_await g()) h(); }" << 1;
        QTest::newRow("await in a call in while") << "void f() { while (ok(co_await g())) h(); }" << 1;
        QTest::newRow("named result") << "void f() { const bool ok = co_await g(); if (ok) h(); }" << 0;
        QTest::newRow("capturing lambda")
            << "void f() { auto r = co_await g([url](QString t) { return s(url); }); }" << 1;
        QTest::newRow("capturing by reference") << "void f() { co_await g([&](int) { x(); }); }" << 1;
        QTest::newRow("captureless lambda") << "void f() { co_await g([](int) { return 1; }); }" << 0;
        QTest::newRow("subscript") << "void f() { auto r = co_await g(list[i]); }" << 0;
        QTest::newRow("named lambda") << "void f() { const Send s = [u](QString t) { return q(u); };\n"
                                         "auto r = co_await g(s); }"
                                      << 0;
        QTest::newRow("in a comment") << "void f() { // if (co_await g())\n}" << 0;
        QTest::newRow("in a string") << "void f() { log(\"if (co_await g())\"); }" << 0;
    }
    void scannerSeesBothShapes() {
        QFETCH(QString, source);
        QFETCH(int, findings);
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/src");
        QFile f(dir.path() + "/src/sample.cpp");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(source.toUtf8());
        // Closing writes out the buffered text; scan() opens the file anew and could otherwise
        // read it empty.
        f.close();
        QCOMPARE(int(scan(dir.path(), {"src"}).size()), findings);
    }

    void noMiscompiledShapesInTheTree() {
        const QString root = qEnvironmentVariable("QUELTA_SOURCE_DIR");
        // An unset variable or a wrong path would give no files, hence no findings, and the test
        // would pass without having looked.
        QVERIFY2(QDir(root + "/src").exists(), "QUELTA_SOURCE_DIR is not the source tree");
        // The tests directory holds this file too: its samples are string literals, which
        // codeOnly() blanks, so they are not reported.
        const auto findings = scan(root, {"src", "tests", "tunneld", "devserver", "tools"});
        QStringList lines;
        for (const auto &f : findings)
            lines.append(QStringLiteral("%1:%2: %3").arg(f.file).arg(f.line).arg(f.text));
        if (!lines.isEmpty())
            qWarning().noquote() << "coroutine shapes g++ 12 miscompiles:\n  " + lines.join("\n  ");
        QVERIFY2(lines.isEmpty(), qPrintable(QStringLiteral("%1 place(s) to rewrite").arg(lines.size())));
    }
};

QTEST_GUILESS_MAIN(CoreCoroutinePatternsTest)
#include "core_coroutine_patterns_test.moc"
