#pragma once
// PersonalCenterDialog: the user's account window. It offers to copy the
// device code, and either starts the WeChat sign-in ("绑定微信") or signs the
// user out ("退出"), which closes it.

#include "kit/ui/windowdrag.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;

class PersonalCenterDialog : public QDialog {
    Q_OBJECT
public:
    explicit PersonalCenterDialog(QWidget* parent = nullptr);
    ~PersonalCenterDialog() override;

    QToolButton* bindButton() const { return m_bindButton; }
    QToolButton* copyButton() const { return m_copyButton; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUi();
    void copyDeviceId();
    void onBindClicked();

    QString m_storedDeviceCode;
    QLabel* m_background = nullptr;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_avatarLabel = nullptr;
    QLabel* m_deviceCaption = nullptr;
    QToolButton* m_copyButton = nullptr;
    QLabel* m_accountCaption = nullptr;
    QToolButton* m_bindButton = nullptr;
    WindowDrag m_drag;
};

// The text of the account button for each state.
QString personalCenterSignInText();    // "绑定微信"
QString personalCenterSignOutText();   // "退出"
