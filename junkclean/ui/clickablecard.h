#pragma once
// A plain widget that runs a callback on a left-button release: the run
// page's cards and the detail dialog's row headers.

#include <QWidget>

#include <functional>

class ClickableCardWidget : public QWidget {
public:
    explicit ClickableCardWidget(QWidget* parent = nullptr);
    ~ClickableCardWidget() override;

    std::function<void()> onClicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
