#pragma once
// The junk cleaner's landing page: the shared landing page with its title,
// bullets and picture; its sigStartScan asks the manager for a scan.

#include "kit/ui/basehomewidget.h"

class CCleanHomeWidget : public BaseHomeWidget {
    Q_OBJECT
public:
    explicit CCleanHomeWidget(QWidget* parent = nullptr);
    ~CCleanHomeWidget() override;
};
