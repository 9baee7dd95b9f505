#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class QToolButton;

// The top menu every dashboard opens from its menu button: a panel from the
// bottom edge with the language, the services the account may switch between
// (only when it has more than one), the about page and the log-out.
QCoro::Task<void> openTopMenu(QWidget *context);

// Its parts: the two selectors it opens and its rows.
namespace TopMenu {
void _openServicesSelector(QWidget *context, QStringList services);
QCoro::Task<void> _openLanguageSelector(QWidget *context);

// One row of the menu: 52 high, rounded, very light grey with a light grey
// border; icon, title (one line), optional subtitle, chevron. `danger` paints
// icon and title red.
QWidget *_compactMenuTile(int icon, std::function<void()> onTap, const QString &title, bool autofocus = false,
                          bool danger = false, const QString &subtitle = {});
// One row of the language selector.
QWidget *_languageRow(QWidget *context, bool autofocus, const QString &name, const QString &code,
                      bool selected, std::function<void()> onTap);
} // namespace TopMenu

// The display name of a language code ("English", "Español", …); an unknown
// code is shown in capitals.
QString languageName(const QString &code);

// The menu button of a dashboard's top bar.
QToolButton *makeTopMenuButton(QWidget *parent);
