#pragma once

#include <QString>

#include <functional>

class QWidget;
class QLabel;
class QAbstractButton;
class QLineEdit;

// Texts that follow the language: each binder sets the text now and again on
// every language change (the application root sends a LanguageChange event to
// every widget when the language changes, so no screen is rebuilt).
namespace I18nBind {
// Runs `fn` now and on every language change of `w`.
void onLanguageChange(QWidget *w, std::function<void()> fn);
void text(QLabel *label, const QString &key);
void text(QAbstractButton *button, const QString &key);
void placeholder(QLineEdit *edit, const QString &key);
void toolTip(QWidget *w, const QString &key);
// What a screen reader announces for `w` (its accessible name), and the
// longer description it may add.
void accessibleName(QWidget *w, const QString &key);
void accessibleDescription(QWidget *w, const QString &key);
// A button that shows only a glyph: the tooltip a mouse user sees is the
// name a screen reader says.
void toolTipAndName(QWidget *w, const QString &key);
} // namespace I18nBind
