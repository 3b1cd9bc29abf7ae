#pragma once
// The close button of the account dialogs: a flat button of the given size
// showing the 14 x 14 cross, object name "closeButton".

#include <QSize>

class QPushButton;
class QWidget;

QPushButton* makeDialogCloseButton(QWidget* parent, const QSize& size);
