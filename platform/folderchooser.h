#pragma once
// The system's folder chooser over the machine's drives (what
// kplat::chooseFolder shows). Library kplatformwidgets. Declared here so
// tests can drive the dialog as a user would.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kplat {

class FolderChooserDialog : public QDialog {
    Q_OBJECT
public:
    FolderChooserDialog(const QString& caption, const QString& startWindowsPath, QWidget* parent = nullptr);

    // The folder chosen, in Windows form ("D:\新目标"); empty when none.
    QString chosenWindowsPath() const;
    QTreeWidget* tree() const { return m_tree; }
    // The item of a folder when it is listed (its parents are expanded on
    // the way), else null.
    QTreeWidgetItem* revealFolder(const QString& windowsPath);

private:
    void fillChildren(QTreeWidgetItem* item);
    void onCurrentChanged();
    void onNewFolder();

    QTreeWidget* m_tree = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_newButton = nullptr;
};

} // namespace kplat
