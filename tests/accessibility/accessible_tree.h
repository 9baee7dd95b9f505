#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QMetaEnum>
#include <QString>
#include <QStringList>
#include <QWidget>

// What a screen reader is told about a window: Qt's accessibility interface
// of each element (the same tree AT-SPI exports), walked depth first from a
// top-level widget. Elements the reader cannot reach (hidden ones) and
// everything below them are left out.
namespace AccessibleTree {

inline QString roleName(QAccessible::Role role) {
    const QMetaEnum e = QMetaEnum::fromType<QAccessible::Role>();
    const char *key = e.valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(role);
}

inline bool focusable(QAccessibleInterface *iface) {
    const QAccessible::State s = iface->state();
    return s.focusable && !s.invisible && !s.disabled;
}

// `visit(interface, depth)` for every reachable element.
template <typename Visit> void walk(QAccessibleInterface *iface, Visit &&visit, int depth = 0) {
    if (!iface || !iface->isValid() || iface->state().invisible) return;
    visit(iface, depth);
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), visit, depth + 1);
}

template <typename Visit> void walk(QWidget *root, Visit &&visit) {
    walk(QAccessible::queryAccessibleInterface(root), visit);
}

// Where an element sits, for a failure message: its class and object name
// and those of the widgets around it.
inline QString describe(QAccessibleInterface *iface) {
    QStringList parts;
    for (QObject *o = iface->object(); o && parts.size() < 4; o = o->parent())
        parts.append(QString::fromLatin1(o->metaObject()->className()) +
                     (o->objectName().isEmpty() ? QString() : QLatin1Char('#') + o->objectName()));
    QString tip;
    if (auto *w = qobject_cast<QWidget *>(iface->object()); w && !w->toolTip().isEmpty())
        tip = QStringLiteral(" tooltip \"") + w->toolTip() + QLatin1Char('"');
    return roleName(iface->role()) + QStringLiteral(" in ") + parts.join(QStringLiteral(" < ")) + tip;
}

// The focusable elements that a screen reader would announce by their role
// alone.
inline QStringList unnamed(QWidget *root) {
    QStringList out;
    walk(root, [&out](QAccessibleInterface *iface, int) {
        if (focusable(iface) && iface->text(QAccessible::Name).trimmed().isEmpty())
            out.append(describe(iface));
    });
    return out;
}

// The name of every reachable focusable element, in tree order.
inline QStringList focusableNames(QWidget *root) {
    QStringList out;
    walk(root, [&out](QAccessibleInterface *iface, int) {
        if (focusable(iface)) out.append(iface->text(QAccessible::Name));
    });
    return out;
}

// One line an element: its role, name, description, value and the states
// that matter to a reader; indented by depth. Containers without a name of
// their own are folded into their children's depth to keep the dump short.
inline QString dump(QWidget *root) {
    QString out;
    walk(root, [&out](QAccessibleInterface *iface, int depth) {
        const QAccessible::State s = iface->state();
        QStringList states;
        if (s.focusable) states << QStringLiteral("focusable");
        if (s.focused) states << QStringLiteral("focused");
        if (s.checkable) states << (s.checked ? QStringLiteral("checked") : QStringLiteral("unchecked"));
        if (s.disabled) states << QStringLiteral("disabled");
        if (s.passwordEdit) states << QStringLiteral("password");
        if (s.readOnly) states << QStringLiteral("read-only");
        const QString name = iface->text(QAccessible::Name);
        const QString description = iface->text(QAccessible::Description);
        const QString value =
            iface->role() == QAccessible::EditableText ? QString() : iface->text(QAccessible::Value);
        if (name.isEmpty() && description.isEmpty() && value.isEmpty() && !s.focusable &&
            iface->role() != QAccessible::Window && iface->childCount() > 0)
            return;
        QString line = QString(depth * 2, QLatin1Char(' ')) + roleName(iface->role());
        if (!name.isEmpty()) line += QStringLiteral(" \"") + name + QLatin1Char('"');
        if (!description.isEmpty() && description != name) line += QStringLiteral(" — ") + description;
        if (!value.isEmpty() && value != name) line += QStringLiteral(" = ") + value;
        if (!states.isEmpty())
            line += QStringLiteral(" [") + states.join(QStringLiteral(", ")) + QLatin1Char(']');
        out += line.replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n');
    });
    return out;
}

} // namespace AccessibleTree
