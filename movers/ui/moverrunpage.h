#pragma once
// What the folder mover's and the large-file mover's result pages share: the
// frame's widgets and the select-all box, the target folder and its chooser,
// the scanning state with the move button's scanning and idle looks, the
// history error, and the move button that asks for the checked rows. A page
// says its own words and whether anything is checked.
//
// (The program mover's page starts each move from its row, has no check
// marks and keeps its target as typed, without the drive table: it stands
// apart.)

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
struct MoverResultFrame;

struct MoverRunWords {
    QString moveText;        // the move button, "一键迁移"
    QString targetText;      // the target line, "迁移到：%1"
    QString chooserCaption;  // the folder chooser's title
    QString nothingChecked;  // the hint when the move button finds nothing checked
};

class MoverRunPage : public QWidget {
    Q_OBJECT
public:
    ~MoverRunPage() override;

    QString targetPath() const { return m_targetPath; }
    // A host path: trimmed, "/" separators, cleaned; Windows-form text with a
    // drive is mapped to the host.
    void setTargetPath(const QString& path);

    // The histories could not be read (text for the user), or again can
    // (empty): the move button is off and the header says why.
    void setHistoryError(const QString& text);
    QString historyError() const { return m_historyError; }
    QLabel* historyErrorLabel() const { return m_historyErrorLabel; }

    bool isScanning() const { return m_scanning; }
    QPushButton* moveButton() const { return m_moveButton; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QPushButton* selectPathButton() const { return m_selectPathButton; }
    QCheckBox* selectAllCheckBox() const { return m_selectAllCheckBox; }
    QLabel* summaryLabel() const { return m_summaryLabel; }
    QLabel* diskLabel() const { return m_diskLabel; }
    QLabel* targetPathLabel() const { return m_targetPathLabel; }

signals:
    void reScanClicked();
    void cleanNowClicked();
    void selectTargetPathClicked();

public slots:
    void onSelectPathClicked();

protected:
    MoverRunPage(const MoverRunWords& words, QWidget* parent);

    // Takes the frame's widgets and wires its refresh, move and "选择位置"
    // buttons.
    void adoptFrame(const MoverResultFrame& frame);
    // The move button shows "扫描中" in moveStyle; refresh is hidden.
    void showScanningButtons(const QString& moveStyle);
    // Unless scanning: the move button is idle in moveStyle, refresh shown.
    void showIdleButtons(const QString& moveStyle);

    // Whether the move button has anything to ask for.
    virtual bool hasCheckedRows() const = 0;
    // After the history error changed: what the rows offer follows it.
    virtual void historyErrorChanged() {}

    QLabel* m_summaryLabel = nullptr;
    QLabel* m_diskLabel = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_moveButton = nullptr;
    QLabel* m_historyErrorLabel = nullptr;
    QString m_historyError;
    QCheckBox* m_selectAllCheckBox = nullptr;
    QLabel* m_targetPathLabel = nullptr;
    QPushButton* m_selectPathButton = nullptr;
    bool m_scanning = false;
    QString m_targetPath;

private:
    void onMoveButtonClicked();

    MoverRunWords m_words;
};
