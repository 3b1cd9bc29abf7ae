/*
 * Shows one duplicate group as a framed list of rows and deletes single files from it. The
 * constructor builds one Row per file and keeps it in m_rows together with a copy of the file's
 * entry. A deleted row is marked by an empty absoluteFilePath and a zero size, and the checked*
 * queries, isRowDeleted, eventFilter and deleteRow all test that empty path. Double clicks reach
 * eventFilter and are mapped to a row through the "rowIndex" property. deleteRow runs the delete
 * under a progress dialog and settles the row in a finish step guarded by a QPointer.
 */
#include "refilegroupwidget.h"

#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/cleandialogs.h"
#include "dupes/refiledelete.h"
#include "dupes/refilekeep.h"
#include "dupes/ui/refilewidget.h"
#include "kit/pathtext.h"
#include "platform/shell.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <memory>

namespace {

// Appended to the block's and each row's style sheet, so the tool tips shown over them all look
// the same.
const char kToolTipStyle[] = "QToolTip { background:#FFFFFF; color:#222222; border:1px solid #D9D9D9; }";

// The tool tip of a row: file names are shown as written, never as markup.
// Copies of a group often share their name, so the path tells them apart: the
// machine's path, as the user knows it.
QString rowToolTip(const ReFileEntry& e)
{
    // white-space:pre keeps each line unwrapped. Escaping both values makes a name such as
    // "a<b>.txt" show literally instead of being read as markup.
    return QStringLiteral("<p style='white-space:pre'>文件名：%1<br/>路径：%2</p>")
        .arg(e.fileName.toHtmlEscaped(), shownPath(e.absoluteFilePath).toHtmlEscaped());
}

} // namespace

ReFileGroupWidget::ReFileGroupWidget(const ReFileGroup& group, QWidget* parent, const QHash<QString, bool>* checkStates)
    : QWidget(parent)
    , m_group(group)
{
    setObjectName(QStringLiteral("refileWg"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#refileWg { background:#FFFFFF; border:1px solid #E8E8E8; }")
                  + QLatin1String(kToolTipStyle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    // The row at this index starts unchecked; every other row starts checked.
    const int kept = keptCopyIndex(group.files);
    for (int i = 0; i < group.files.size(); ++i) {
        const ReFileEntry& e = group.files[i];
        Row row;
        row.entry = e;
        row.widget = new QWidget(this);
        row.widget->setObjectName(QStringLiteral("rowWg"));
        row.widget->setAttribute(Qt::WA_StyledBackground);
        row.widget->setStyleSheet(QStringLiteral("QWidget#rowWg { border:none; background:#FFFFFF; }")
                                  + QLatin1String(kToolTipStyle));
        // The row, its name, its time and its size badge carry the index that eventFilter reads
        // back on a double click. The check box and the delete button are not filtered, so a
        // double click on them does not open the file manager.
        row.widget->setProperty("rowIndex", i);
        row.widget->installEventFilter(this);
        row.widget->setFixedHeight(42);
        auto* h = new QHBoxLayout(row.widget);
        h->setContentsMargins(9, 0, 17, 0);
        h->setSpacing(0);

        row.check = new QCheckBox(row.widget);
        // An entry in checkStates wins over the default. For example, with three files, kept index
        // 0 and no checkStates, the boxes start as off, on, on.
        row.check->setChecked(checkStates && checkStates->contains(e.absoluteFilePath)
                                  ? checkStates->value(e.absoluteFilePath)
                                  : i != kept);
        row.check->setFixedSize(15, 15);
        installCheckIndicatorStyle(row.check);
        row.check->setStyleSheet(QStringLiteral("QCheckBox { border:none; background:transparent; margin:0; padding:0; "
                                                "spacing:0; }QCheckBox::indicator { width:15px; height:15px; }"));
        h->addWidget(row.check);
        h->addSpacing(7);

        row.name = new QLabel(row.widget);
        row.name->setTextFormat(Qt::PlainText);
        QFont nameFont = row.name->font();
        nameFont.setPixelSize(12);
        // The name is elided at 200 px inside a 225-px label, which leaves a small margin on the
        // right.
        row.name->setText(QFontMetrics(nameFont).elidedText(e.fileName, Qt::ElideRight, 200));
        row.name->setFixedWidth(225);
        row.name->setStyleSheet(QStringLiteral("font-size:12px;color:#4A4A4A;border:none;"));
        row.name->setToolTip(rowToolTip(e));
        row.name->setProperty("rowIndex", i);
        row.name->installEventFilter(this);
        h->addWidget(row.name);

        auto* time = new QLabel(e.lastModified.toString(QStringLiteral("yyyy/M/d hh:mm:ss")), row.widget);
        time->setTextFormat(Qt::PlainText);
        time->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;border:none;"));
        // Wide enough for any date and time in the font at hand.
        QFont timeFont = time->font();
        timeFont.setPixelSize(12);
        // The width is measured on the widest digit pattern in the 12-px font, plus 2 px, and
        // never falls below 111 px.
        time->setFixedWidth(std::max(111, QFontMetrics(timeFont).horizontalAdvance(QStringLiteral("0000/00/00 00:00:00")) + 2));
        time->setProperty("rowIndex", i);
        time->installEventFilter(this);
        h->addWidget(time);
        h->addSpacing(130);

        row.sizeBadge = new QLabel(formatSizeMaxGB(e.size), row.widget);
        row.sizeBadge->setFixedSize(56, 18);
        row.sizeBadge->setAlignment(Qt::AlignCenter);
        row.sizeBadge->setProperty("rowIndex", i);
        row.sizeBadge->installEventFilter(this);
        row.sizeBadge->setStyleSheet(QStringLiteral(
            "QLabel { background:#FF6767;color:#FFFFFF;border-radius:4px;font-weight:600;font-size:10px; }"));
        h->addWidget(row.sizeBadge);
        h->addStretch();

        row.deleteButton = new QPushButton(QStringLiteral("删除"), row.widget);
        row.deleteButton->setCursor(Qt::PointingHandCursor);
        row.deleteButton->setFixedWidth(24);
        row.deleteButton->setStyleSheet(QStringLiteral("QPushButton { border:none;background:transparent;color:#FF6767;"
                                                       "font-size:12px; }QPushButton:hover { color:#FF4E4E; }"));
        h->addWidget(row.deleteButton);

        // The lambda captures the index and reads m_rows[i] when the box is toggled; by then
        // append has run for this row. A deleted row has an empty path, so unchecking it during
        // deletion emits only selectionChanged.
        connect(row.check, &QCheckBox::toggled, this, [this, i](bool checked) {
            const QString path = m_rows[i].entry.absoluteFilePath;
            if (!path.isEmpty())
                emit rowCheckToggled(path, checked);
            emit selectionChanged();
        });
        connect(row.deleteButton, &QPushButton::clicked, this, [this, i] { deleteRow(i); });
        layout->addWidget(row.widget);
        m_rows.append(row);
    }
}

ReFileGroupWidget::~ReFileGroupWidget() = default;

// Deleted rows are skipped, and checkedBytes and checkedCount apply the same test.
QStringList ReFileGroupWidget::checkedPaths() const
{
    QStringList out;
    for (const Row& r : m_rows)
        if (!r.entry.absoluteFilePath.isEmpty() && r.check->isChecked())
            out << r.entry.absoluteFilePath;
    return out;
}

qint64 ReFileGroupWidget::checkedBytes() const
{
    qint64 sum = 0;
    for (const Row& r : m_rows)
        if (!r.entry.absoluteFilePath.isEmpty() && r.check->isChecked())
            sum += r.entry.size;
    return sum;
}

int ReFileGroupWidget::checkedCount() const
{
    int n = 0;
    for (const Row& r : m_rows)
        if (!r.entry.absoluteFilePath.isEmpty() && r.check->isChecked())
            ++n;
    return n;
}

QCheckBox* ReFileGroupWidget::rowCheckBox(int index) const
{
    // An index out of range gives nullptr, and the two getters below do the same.
    return index >= 0 && index < m_rows.size() ? m_rows[index].check : nullptr;
}

QLabel* ReFileGroupWidget::rowNameLabel(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows[index].name : nullptr;
}

QPushButton* ReFileGroupWidget::rowDeleteButton(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows[index].deleteButton : nullptr;
}

bool ReFileGroupWidget::isRowDeleted(int index) const
{
    return index >= 0 && index < m_rows.size() && m_rows[index].entry.absoluteFilePath.isEmpty();
}

bool ReFileGroupWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        bool ok = false;
        const int index = watched->property("rowIndex").toInt(&ok);
        // The ok flag rejects watched objects that have no rowIndex. A deleted row falls through
        // to the default handling.
        if (ok && index >= 0 && index < m_rows.size() && !isRowDeleted(index)) {
            openFileLocation(index);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReFileGroupWidget::openFileLocation(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    const QString path = m_rows[index].entry.absoluteFilePath;
    if (!path.isEmpty())
        kplat::revealInFileManager(path);
}

void ReFileGroupWidget::markRowDeleted(int index)
{
    // Callers must pass a valid index, since this function does not check it.
    Row& r = m_rows[index];
    // The path is cleared before setChecked(false), so the toggled handler sees an empty path and
    // emits no rowCheckToggled.
    r.entry.absoluteFilePath.clear();
    r.entry.size = 0;
    r.check->setChecked(false);
    r.check->setEnabled(false);
    r.deleteButton->setEnabled(false);
    r.sizeBadge->setText(QStringLiteral("0B"));
    r.widget->hide();
}

void ReFileGroupWidget::deleteRow(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    const QString path = m_rows[index].entry.absoluteFilePath;
    if (path.isEmpty())
        return;
    // Two deletes at once could each see the other's file as the copy that
    // stays: one at a time per finder page.
    for (QWidget* w = this; w; w = w->parentWidget())
        if (auto* page = qobject_cast<ReFileWidget*>(w); page && page->isCleaning()) {
            showPlainTextMessage(this, QMessageBox::Information, QStringLiteral("提示"),
                                 QStringLiteral("重复文件正在清理中，请稍后"));
            return;
        }

    // The group as it stands now: the copies still shown are the candidates
    // for the one that must stay.
    ReFileGroup live = m_group;
    // m_group never changes after construction, so the copies still alive are rebuilt from the
    // rows.
    live.files.clear();
    for (const Row& r : qAsConst(m_rows))
        if (!r.entry.absoluteFilePath.isEmpty())
            live.files << r.entry;

    // The outcome is shared by the delete work and by finish, so it outlives this call.
    // deleteDuplicateFiles fills it.
    auto outcome = std::make_shared<ReFileDeleteOutcome>();
    // If the widget is destroyed before the dialog ends, finish returns without touching it.
    QPointer<ReFileGroupWidget> self(this);
    auto finish = [self, outcome, index, path] {
        if (!self)
            return;
        // The outcome's lists are matched against the cleaned form of the path.
        const QString clean = QDir::cleanPath(path);
        // A file that was deleted and a file that was already gone both count as removed.
        if (outcome->deleted.contains(clean) || outcome->vanished.contains(clean)) {
            self->markRowDeleted(index);
            emit self->fileDeleted(path);
            emit self->selectionChanged();
            return;
        }
        // On failure the button becomes usable again, and the first failure's reason is added to
        // the message when one is given.
        self->m_rows[index].deleteButton->setEnabled(true);
        QString text = QStringLiteral("删除失败：%1").arg(shownPath(path, PathSeparators::Backslashes));
        if (!outcome->failures.isEmpty() && !outcome->failures.first().reason.isEmpty())
            text += QStringLiteral("\n") + outcome->failures.first().reason;
        showPlainTextMessage(self, QMessageBox::Warning, QStringLiteral("提示"), text);
    };

    // The button stays disabled while the delete runs, so the same row cannot start a second
    // delete.
    m_rows[index].deleteButton->setEnabled(false);
    CleanRunOptions options;
    options.showAfterMs = 300;
    options.finishedAfterClose = [finish](bool) { finish(); };
    bool ended = false;
    // The progress total is the file's size, raised to at least 1; a zero-byte entry gives a total
    // of 1.
    runCleanWithProgressDialog(this, QStringLiteral("重复文件正在清理中，请稍后"),
                               qMax<qint64>(m_rows[index].entry.size, 1),
                               [live, path, outcome](const CleanProgressReporter& report) {
                                   // The one live group and the one path are passed as the whole
                                   // selection, so the batch delete's checks decide whether this
                                   // copy may go.
                                   return deleteDuplicateFiles({live}, {path}, outcome.get(), report);
                               },
                               options, &ended);
    // When the run has already ended by the time this call returns, finish is called directly
    // here.
    if (ended)
        finish();
}
