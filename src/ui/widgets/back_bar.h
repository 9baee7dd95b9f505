#pragma once

class QString;
class QWidget;

// The white bar at the top of a pushed page: a back arrow (also the "Back"
// shortcut) that pops the page off the screen stack, and the page's title
// looked up by `titleKey`. The arrow is named "backButton".
QWidget *buildBackBar(QWidget *page, const QString &objectName, const QString &titleKey);
