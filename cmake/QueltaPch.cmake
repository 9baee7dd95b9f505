# Precompiled headers: the Qt and standard headers that most files of a
# target include, parsed once per target instead of once per file (most of a
# file's compile time in a Debug build). quelta_precompile(TARGET KIND…) with
# the kinds a target uses. A target cannot borrow another folder's test
# header: Qt Test defines the target's own folder in every file
# (QT_TESTCASE_BUILDDIR), which a precompiled header must match.
set(QUELTA_PCH_CORE
  <algorithm> <chrono> <functional> <memory> <optional>
  <QByteArray> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject>
  <QJsonValue> <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer> <QUrl>)
set(QUELTA_PCH_NETWORK <QHostAddress> <QTcpSocket>)
set(QUELTA_PCH_CORO <QCoroTask>)
set(QUELTA_PCH_WIDGETS
  <QFrame> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPushButton> <QScrollArea>
  <QToolButton> <QVBoxLayout> <QWidget>)
set(QUELTA_PCH_TEST <QtTest> <QTemporaryDir> <QProcess> <QElapsedTimer>)

function(quelta_precompile target)
  if(NOT QUELTA_PCH)
    return()
  endif()
  set(headers ${QUELTA_PCH_CORE})
  foreach(kind ${ARGN})
    list(APPEND headers ${QUELTA_PCH_${kind}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
