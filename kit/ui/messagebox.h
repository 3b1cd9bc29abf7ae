#pragma once
// The one question, warning and information box of the suite: the program's
// light look with our own icons, the text as written (never markup), room
// around it, centred on the window that asks. Every page uses these instead
// of QMessageBox's own boxes.
//
//   if (!askQuestion(this, "删除文件", "确定删除选中的 3 个文件吗？")) return;
//   showWarning(this, "提示", "无法打开链接：" + address);

#include <QMessageBox>
#include <QPixmap>
#include <QString>

class SuiteMessageBox : public QMessageBox {
    Q_OBJECT
public:
    // Buttons keep the system's Chinese texts ("确定", "取消", "是", "否")
    // unless a caller renames them; Escape and the window's cross answer the
    // escape button (No or Cancel when there is one).
    SuiteMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void centreOnHost();
    void applyOwnIcon();
    QWidget* m_host = nullptr;
};

void showInformation(QWidget* parent, const QString& title, const QString& text);
void showWarning(QWidget* parent, const QString& title, const QString& text);
void showCritical(QWidget* parent, const QString& title, const QString& text);
// A question with acceptText and rejectText, the latter the default (Enter
// never confirms by accident); true only when the user chose acceptText.
bool askQuestion(QWidget* parent, const QString& title, const QString& text,
                 const QString& acceptText = QStringLiteral("确定"), const QString& rejectText = QStringLiteral("取消"));
// Any other set of standard buttons; the button chosen.
QMessageBox::StandardButton showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Our drawing of a box's icon at logical size × size.
QPixmap messageIconPixmap(QMessageBox::Icon icon, int size, qreal ratio);
