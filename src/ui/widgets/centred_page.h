#pragma once

class QString;
class QWidget;

// The frame of the full-window pages (login, account gates): the light grey
// background and a content column at most `maxWidth` wide, centred both ways
// inside a scroll area so a small window can still reach all of it. `page`
// gets `objectName` (its background rule names it) and the frame; the column
// is returned for the page to fill.
QWidget *buildCentredPage(QWidget *page, const QString &objectName, int maxWidth);
