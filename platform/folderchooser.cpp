// The emulated system's folder chooser: the machine's drives as roots, their
// folders below, answers in Windows form. It is a window of its own, never a
// child of the page that asks, so no style sheet of the page reaches it.

#include "folderchooser.h"

#include "files.h"
#include "machine.h"
#include "paths.h"
#include "shell.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kplat {

namespace {

// Each item stores the host path of its drive root or folder under this role. revealFolder,
// chosenWindowsPath and onNewFolder all read it back from here rather than from the shown text.
constexpr int kHostPathRole = Qt::UserRole + 1;
// Marks an item whose child folders have already been listed, so expanding it again does not add
// duplicates. onNewFolder clears it to force a fresh listing.
constexpr int kFilledRole = Qt::UserRole + 2;

// Folders the system keeps out of a folder chooser.
bool isHiddenSystemFolder(const QString& name)
{
    // Any name with a leading dot is dropped. The three named folders are matched without regard
    // to case, so "$recycle.bin" is hidden too.
    return name.startsWith(QLatin1Char('.')) || name.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("System Volume Information"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("$WinREAgent"), Qt::CaseInsensitive) == 0;
}

// A drive with a label shows that label. Without one, a removable drive E gives "可移动磁盘 (E:)" and
// any other type gives "本地磁盘 (E:)".
QString driveText(const Drive& d)
{
    const QString label = !d.label.isEmpty() ? d.label
        : d.type == DriveType::Removable     ? QStringLiteral("可移动磁盘")
                                             : QStringLiteral("本地磁盘");
    return QStringLiteral("%1 (%2:)").arg(label, QString(d.letter));
}

// The host folder of Windows text when it names a folder on a ready drive of
// the machine; empty otherwise.
QString folderOnMachine(const QString& windowsText)
{
    // Text without a drive letter is rejected before any host path is worked out.
    if (!hasDriveLetter(windowsText))
        return QString();
    const QString host = hostPath(windowsText);
    const auto m = Machine::current();
    const auto d = m->driveOf(host);
    // A null result from driveOf means the path lies on none of the machine's drives. The folder
    // must also be on a ready drive and still be a directory.
    if (!d || !m->isReady(d->letter) || !isDirectory(host))
        return QString();
    return host;
}

// Set on the dialog itself. Since the dialog has no parent, these rules and the application's own
// are the only ones that apply to it.
const char* const kStyle =
    "QDialog#folderChooser { background:#FFFFFF; }"
    "QLabel { color:#333333; font-size:13px; background:transparent; }"
    "QTreeWidget { border:1px solid #E3E3E3; background:#FFFFFF; color:#333333; font-size:13px; outline:0; }"
    "QTreeWidget::item { height:26px; }"
    "QTreeWidget::item:selected { background:#E8F6EE; color:#1F7A41; }"
    "QTreeWidget::item:hover { background:#F4FBF7; }"
    "QLineEdit { border:1px solid #E3E3E3; border-radius:3px; padding:3px 6px; color:#333333; background:#FAFAFA; font-size:13px; }"
    "QPushButton { min-width:76px; min-height:28px; border-radius:4px; font-size:13px; }"
    "QPushButton#okButton { background:#35B15E; color:#FFFFFF; border:none; }"
    "QPushButton#okButton:hover { background:#2EA254; }"
    "QPushButton#okButton:disabled { background:#A8DDBA; }"
    "QPushButton#cancelButton, QPushButton#newFolderButton { background:#FFFFFF; color:#333333; border:1px solid #D6D6D6; }"
    "QPushButton#cancelButton:hover, QPushButton#newFolderButton:hover { border-color:#35B15E; color:#35B15E; }"
    "QPushButton#newFolderButton:disabled { color:#BBBBBB; border-color:#E3E3E3; }";

} // namespace

// The base is built with a null parent so the dialog is a top-level window. chooseFolder positions
// it over the caller's window instead.
FolderChooserDialog::FolderChooserDialog(const QString& caption, const QString& startWindowsPath, QWidget* parent)
    : QDialog(nullptr)
{
    Q_UNUSED(parent);
    setObjectName(QStringLiteral("folderChooser"));
    setWindowTitle(QStringLiteral("浏览文件夹"));
    setStyleSheet(QString::fromLatin1(kStyle));
    resize(420, 460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);
    auto* captionLabel = new QLabel(caption.isEmpty() ? QStringLiteral("选择文件夹") : caption, this);
    captionLabel->setObjectName(QStringLiteral("captionLabel"));
    captionLabel->setWordWrap(true);
    layout->addWidget(captionLabel);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setStretchLastSection(true);
    // The branch column beside a selected folder takes the palette's
    // highlight (a style rule on it would drop the arrows).
    QPalette treePalette = m_tree->palette();
    // These colours are the same as the selected-item rule in kStyle, so the branch area and the
    // item row look alike.
    treePalette.setColor(QPalette::Highlight, QColor(0xE8, 0xF6, 0xEE));
    treePalette.setColor(QPalette::HighlightedText, QColor(0x1F, 0x7A, 0x41));
    m_tree->setPalette(treePalette);
    layout->addWidget(m_tree, 1);

    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(8);
    pathRow->addWidget(new QLabel(QStringLiteral("文件夹："), this));
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setObjectName(QStringLiteral("pathEdit"));
    // Read-only: the path text changes only through the tree's current item, via onCurrentChanged.
    m_pathEdit->setReadOnly(true);
    pathRow->addWidget(m_pathEdit, 1);
    layout->addLayout(pathRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_newButton = new QPushButton(QStringLiteral("新建文件夹"), this);
    m_newButton->setObjectName(QStringLiteral("newFolderButton"));
    m_okButton = new QPushButton(QStringLiteral("确定"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    // Being the default button, OK is the one that Enter triggers.
    m_okButton->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(m_newButton);
    buttons->addStretch(1);
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    const QIcon driveIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    const auto machine = Machine::current();
    // Only drives that are ready become roots. Their folders are not listed here; the forced
    // indicator shows an arrow so the user can expand them, and the listing happens then.
    for (const Drive& d : machine->drives()) {
        if (!machine->isReady(d.letter))
            continue;
        auto* item = new QTreeWidgetItem(m_tree, {driveText(d)});
        item->setIcon(0, driveIcon);
        item->setData(0, kHostPathRole, d.hostRoot);
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }

    // Expanding an item lists its children the first time. Double-clicking expands the item, which
    // goes through the same path.
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fillChildren(item); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { onCurrentChanged(); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { item->setExpanded(true); });
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_newButton, &QPushButton::clicked, this, &FolderChooserDialog::onNewFolder);

    // Walks from the start path's drive down to its folder, expanding on the way. It falls back to
    // the first drive when the path is not a folder on a ready drive or a part of it is not found.
    QTreeWidgetItem* start = revealFolder(startWindowsPath);
    if (!start && m_tree->topLevelItemCount() > 0)
        start = m_tree->topLevelItem(0);
    if (start) {
        m_tree->setCurrentItem(start);
        m_tree->scrollToItem(start);
    }
    // Called directly so the field and buttons match the tree even when there is no item at all:
    // with no ready drive, both buttons stay disabled.
    onCurrentChanged();
}

void FolderChooserDialog::fillChildren(QTreeWidgetItem* item)
{
    // The flag is set before listing, so a folder that cannot be read stays marked and is not
    // listed again until onNewFolder clears the flag.
    if (!item || item->data(0, kFilledRole).toBool())
        return;
    item->setData(0, kFilledRole, true);
    const QString host = item->data(0, kHostPathRole).toString();
    // Links are left out: a folder reached through one could lie outside the
    // machine's drives.
    const QFileInfoList entries = QDir(host).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                           QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    for (const QFileInfo& fi : entries) {
        // Each entry is also checked with the same isDirectory test that folderOnMachine applies.
        if (isHiddenSystemFolder(fi.fileName()) || !isDirectory(fi.absoluteFilePath()))
            continue;
        auto* child = new QTreeWidgetItem(item, {fi.fileName()});
        child->setIcon(0, folderIcon);
        child->setData(0, kHostPathRole, fi.absoluteFilePath());
        child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    // An item that turned out to be empty loses its arrow; until then every item shows one.
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// The first root that contains the host path is used, and the remainder after the root is split on
// '/'. Example: root R and host R + "/Users/Pub" give the parts "Users" and "Pub". Each level is
// listed, expanded and matched to a child by exact, case-sensitive text.
QTreeWidgetItem* FolderChooserDialog::revealFolder(const QString& windowsPath)
{
    const QString host = folderOnMachine(windowsPath);
    if (host.isEmpty())
        return nullptr;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        const QString root = item->data(0, kHostPathRole).toString();
        if (!isSameOrUnderHost(host, root))
            continue;
        const QStringList parts = host.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            fillChildren(item);
            item->setExpanded(true);
            QTreeWidgetItem* next = nullptr;
            for (int c = 0; c < item->childCount() && !next; ++c)
                if (item->child(c)->text(0) == part)
                    next = item->child(c);
            // If one part has no matching child, the result is null, but the levels already
            // expanded stay open.
            if (!next)
                return nullptr;
            item = next;
        }
        // When the host path is the root itself, there are no parts and the drive item is
        // returned.
        return item;
    }
    return nullptr;
}

QString FolderChooserDialog::chosenWindowsPath() const
{
    const QTreeWidgetItem* item = m_tree->currentItem();
    if (!item)
        return QString();
    const QString host = item->data(0, kHostPathRole).toString();
    const QString windows = kplat::windowsPath(host);
    // Checked again: the folder may have gone, or been swapped for a link.
    return folderOnMachine(windows).isEmpty() ? QString() : windows;
}

void FolderChooserDialog::onCurrentChanged()
{
    const QString path = chosenWindowsPath();
    m_pathEdit->setText(path);
    // OK and New Folder are enabled and disabled together, both following whether the current item
    // still gives a valid path.
    m_okButton->setEnabled(!path.isEmpty());
    m_newButton->setEnabled(!path.isEmpty());
}

void FolderChooserDialog::onNewFolder()
{
    QTreeWidgetItem* parentItem = m_tree->currentItem();
    if (!parentItem)
        return;
    const QString parentHost = parentItem->data(0, kHostPathRole).toString();
    QString name = QStringLiteral("新建文件夹");
    // The first free name is taken. Example: with "新建文件夹" and "新建文件夹 (2)" present, the loop ends
    // at "新建文件夹 (3)". The search stops after "(999)".
    for (int n = 2; QFileInfo::exists(QDir(parentHost).filePath(name)) && n < 1000; ++n)
        name = QStringLiteral("新建文件夹 (%1)").arg(n);
    const QString created = QDir(parentHost).filePath(name);
    const auto d = Machine::current()->driveOf(parentHost);
    // The folder is made only within the root of the drive that holds the parent. If there is no
    // such drive or creation fails, the tree is left untouched.
    if (!d || !makeDirsUnder(created, d->hostRoot))
        return;
    // The parent's children are thrown away and listed again so the new folder takes its sorted
    // place. Any subfolders of the parent that were open are rebuilt collapsed.
    parentItem->setData(0, kFilledRole, false);
    qDeleteAll(parentItem->takeChildren());
    fillChildren(parentItem);
    parentItem->setExpanded(true);
    // Selecting the new folder fires currentItemChanged, which refreshes the path field and the
    // buttons.
    if (QTreeWidgetItem* item = revealFolder(windowsPath(created)))
        m_tree->setCurrentItem(item);
}

QString chooseFolder(QWidget* parent, const QString& caption, const QString& startWindowsPath)
{
    // No parent is passed, so the dialog stays top-level. Application modality blocks input to
    // every other window while it runs.
    FolderChooserDialog dialog(caption, startWindowsPath);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (parent) {
        // The dialog is centred on the frame of the caller's top-level window, not on the calling
        // widget.
        const QRect host = parent->window()->frameGeometry();
        QRect r(QPoint(0, 0), dialog.size());
        r.moveCenter(host.center());
        dialog.move(r.topLeft());
    }
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // The path is checked once more on return, so a dialog that was accepted can still give an
    // empty string.
    return dialog.chosenWindowsPath();
}

} // namespace kplat
