#pragma once
// The duplicate finder's landing page.

#include "kit/ui/basehomewidget.h"

class ReFileHomeWidget : public BaseHomeWidget {
    Q_OBJECT
public:
    explicit ReFileHomeWidget(QWidget* parent = nullptr);
    ~ReFileHomeWidget() override;
};
