// The movers as a user meets them in the main window over the demo machine:
// "选择位置" opens the system's folder chooser over the machine's drives, and
// the folder chosen there is where the files go.
#include "app/window/mainwindow.h"
#include "app/window/pagefactory.h"
#include "movers/ui/filemoverunwidget.h"
#include "movers/ui/filemovewidget.h"
#include "platform/folderchooser.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "resources/resources.h"
#include "store/datamanager.h"
#include "tools/demomachine/demomachine.h"

#include "demowindow.h"
#include "moverpagestest.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using moverstest::Dialogs;
using moverstest::waitUntil;

// Qt Test object with one test; initTestCase runs once before it.
class TestMoverWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { kestruneInitResources(); }
    void chosenFolderIsWhereTheFilesGo();
};

namespace {

// Searches only the direct children of parent, comparing column 0 text exactly, and returns the
// first match, or nullptr when none matches.
QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& text)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
}

} // namespace

void TestMoverWindow::chosenFolderIsWhereTheFilesGo()
{
    QString error;
    moverstest::DemoWindowMachine machine(3, &error);
    // When the demo machine cannot be built the test stops with the machine's own error text.
    QVERIFY2(machine.ok(), qPrintable(error));
    // The target folder is made on the host under D: before the chooser opens, so the chooser can
    // list it as a child of the D: drive.
    QVERIFY(QDir().mkpath(kplat::hostPath(QStringLiteral("D:\\新目标"))));
    const MainWindowOptions quiet = moverstest::DemoWindowMachine::quiet();
    {
        // The window lives in this inner block, so it is destroyed before the demo machine
        // declared above it.
        MainWindow w(nullptr, quiet);
        w.show();
        w.selectRow(3);
        auto* page = qobject_cast<FileMoveWidget*>(w.pageForRow(3));
        QVERIFY(page);
        page->startScan();
        // The page must be idle, neither scanning nor restoring, before its run page is used;
        // waitUntil gives it up to 60000 ms.
        QVERIFY(waitUntil([&] { return !page->isScanning() && !page->isRestoring(); }, 60000));
        FileMoveRunWidget* run = page->runPage();

        QStringList roots;
        QString startShown;
        bool parentless = false;
        QColor treeBackground;
        QString pathShown;
        Dialogs dialogs;
        // A failing QVERIFY in this lambda only returns from the lambda, so what it sees is stored
        // in the variables above and checked after the click below returns.
        dialogs.other = [&](QWidget* modal) {
            auto* chooser = qobject_cast<kplat::FolderChooserDialog*>(modal);
            if (!chooser)
                return;
            parentless = chooser->parentWidget() == nullptr;
            QTreeWidget* tree = chooser->tree();
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                roots << tree->topLevelItem(i)->text(0);
            startShown = chooser->findChild<QLineEdit*>(QStringLiteral("pathEdit"))->text();
            const QImage shot = chooser->grab().toImage();
            const QRect treeRect(tree->mapTo(chooser, QPoint(0, 0)), tree->size());
            // The sample sits at the tree's horizontal centre, 8 pixels above its bottom edge, a
            // spot the test expects to show the tree's background.
            treeBackground = shot.pixelColor(treeRect.center().x(), treeRect.bottom() - 8);
            // Open D: with its arrow and click the folder, as a user does.
            QTreeWidgetItem* d = nullptr;
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                if (tree->topLevelItem(i)->text(0).endsWith(QStringLiteral("(D:)")))
                    d = tree->topLevelItem(i);
            QVERIFY(d);
            tree->expandItem(d);
            QTreeWidgetItem* target = childNamed(d, QStringLiteral("新目标"));
            QVERIFY(target);
            tree->scrollToItem(target);
            // scrollToItem comes first so the item's visual rectangle lies inside the viewport
            // where the click lands.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(target).center());
            pathShown = chooser->findChild<QLineEdit*>(QStringLiteral("pathEdit"))->text();
            // pathEdit is read before OK to record what the chooser shows for the clicked folder;
            // OK then closes the modal chooser.
            QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
        };
        // The chooser is modal, so this click returns only after the callback has pressed OK.
        QTest::mouseClick(run->selectPathButton(), Qt::LeftButton);
        QVERIFY(parentless);
        // The machine's ready drives, with their labels.
        QCOMPARE(roots, QStringList({QStringLiteral("系统 (C:)"), QStringLiteral("数据 (D:)"),
                                     QStringLiteral("可移动磁盘 (E:)")}));
        // Two starts are accepted: a folder on D: or the root of C:.
        QVERIFY2(startShown.startsWith(QStringLiteral("D:\\")) || startShown == QStringLiteral("C:\\"), qPrintable(startShown));
        QCOMPARE(treeBackground, QColor(Qt::white));
        QCOMPARE(pathShown, QStringLiteral("D:\\新目标"));
        // The run page shows the chosen folder as a machine path with forward slashes after its
        // prefix, not the backslashed form pathEdit showed.
        QCOMPARE(run->targetPathLabel()->text(), QStringLiteral("搬家到：D:/新目标"));

        // The smallest file of the first category with files goes there.
        int group = -1;
        int file = -1;
        const QList<FileMoveGroup> groups = run->groups();
        // The loop stops at the first group with files because group turns non-negative there;
        // file is that group's last index, the file the note above calls smallest.
        for (int g = 0; g < groups.size() && group < 0; ++g)
            if (!groups[g].files.isEmpty()) {
                group = g;
                file = groups[g].files.size() - 1;
            }
        QVERIFY(group >= 0);
        const FileItem item = groups[group].files[file];
        run->setFileChecked(group, file, true);
        QTest::mouseClick(run->moveButton(), Qt::LeftButton);
        // Done only once the page has stopped moving and at least one completion dialog title was
        // recorded.
        QVERIFY(waitUntil([&] { return !page->isMoving() && !dialogs.doneTitles.isEmpty(); }, 60000));
        QCOMPARE(dialogs.doneTitles, QStringList{QStringLiteral("搬家完成")});
        QVERIFY(QFileInfo(kplat::hostPath(QStringLiteral("D:\\新目标\\") + item.name)).isFile());
        // item.path is checked as it stands, so the file must be gone from where the scan listed
        // it.
        QVERIFY(!QFileInfo::exists(item.path));
    }
}

QTEST_MAIN(TestMoverWindow)
#include "tst_moverwindow.moc"
