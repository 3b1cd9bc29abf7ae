/*
 * Base of the mover result pages. A subclass builds the shared frame and passes it to adoptFrame,
 * which keeps its widgets and wires refresh, move and "选择位置" to this page; m_words supplies every
 * text shown. The look of the move button follows m_scanning and the history error, and the target
 * folder is kept in cleaned form.
 */
#include "moverrunpage.h"

#include "kit/pathtext.h"
#include "kit/ui/messagebox.h"
#include "movers/ui/moverresultframe.h"

#include <QLabel>
#include <QPushButton>

MoverRunPage::MoverRunPage(const MoverRunWords& words, QWidget* parent)
    : QWidget(parent)
    , m_words(words)
{
}

MoverRunPage::~MoverRunPage() = default;

// Has to run before showScanningButtons, showIdleButtons, setTargetPath or setHistoryError, since
// they use these widgets without a null check.
void MoverRunPage::adoptFrame(const MoverResultFrame& f)
{
    m_summaryLabel = f.summaryLabel;
    m_diskLabel = f.diskLabel;
    m_refreshButton = f.refreshButton;
    m_moveButton = f.moveButton;
    m_historyErrorLabel = f.historyErrorLabel;
    m_targetPathLabel = f.targetPathLabel;
    m_selectPathButton = f.selectPathButton;
    // Refresh is forwarded straight on as the page's reScanClicked signal.
    connect(m_refreshButton, &QPushButton::clicked, this, &MoverRunPage::reScanClicked);
    connect(m_moveButton, &QPushButton::clicked, this, &MoverRunPage::onMoveButtonClicked);
    connect(m_selectPathButton, &QPushButton::clicked, this, &MoverRunPage::onSelectPathClicked);
}

void MoverRunPage::showScanningButtons(const QString& moveStyle)
{
    showMoverButtonScanning(m_moveButton, moveStyle);
    m_refreshButton->hide();
}

void MoverRunPage::showIdleButtons(const QString& moveStyle)
{
    // While scanning, an idle request is ignored, so the spinner stays until m_scanning is false.
    if (m_scanning)
        return;
    showMoverButtonIdle(m_moveButton, m_words.moveText, moveStyle);
    m_refreshButton->show();
}

void MoverRunPage::setTargetPath(const QString& path)
{
    // Stored cleaned, and shown through the %1 of targetText.
    m_targetPath = cleanTargetPath(path);
    m_targetPathLabel->setText(m_words.targetText.arg(shownPath(m_targetPath)));
}

void MoverRunPage::onSelectPathClicked()
{
    const QString folder = chooseTargetFolder(this, m_words.chooserCaption, m_targetPath);
    // A cancelled chooser leaves the current target unchanged and emits nothing.
    if (folder.isEmpty())
        return;
    setTargetPath(folder);
    // Emitted only after the new path has been stored and shown.
    emit selectTargetPathClicked();
}

void MoverRunPage::onMoveButtonClicked()
{
    // The button stays enabled in its scanning look, so a click during a scan is dropped here.
    if (m_scanning)
        return;
    // With no checked row a notice is shown and cleanNowClicked is not emitted.
    if (!hasCheckedRows()) {
        showInformation(this, QStringLiteral("提示"), m_words.nothingChecked);
        return;
    }
    emit cleanNowClicked();
}

void MoverRunPage::setHistoryError(const QString& text)
{
    // An unchanged text does nothing, so historyErrorChanged is raised only when the text really
    // changes.
    if (text == m_historyError)
        return;
    m_historyError = text;
    setMoverHistoryError(m_historyErrorLabel, m_moveButton, text);
    // Clearing the error re-enables the button, except during a scan.
    if (text.isEmpty() && !m_scanning)
        m_moveButton->setEnabled(true);
    historyErrorChanged();
}
