/*
 * Lays out a spinner beside a bold, wrapping message on a dialog card; the label alone has a
 * stretch factor, so spare width goes to the text.
 */
#include "widgets/loading_dialog.h"

#include "utils/theme.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QLabel>

LoadingDialog::LoadingDialog(const QString &message, QWidget *parent) : DialogCard(parent, 16) {
    setObjectName(QStringLiteral("LoadingDialog"));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(22, 20, 22, 20);
    h->setSpacing(16);
    h->addWidget(new Spinner(28, Theme::brand, this));
    auto *label = new QLabel(message, this);
    label->setWordWrap(true);
    Theme::setPointSize(label, 11, true);
    h->addWidget(label, 1);
}
