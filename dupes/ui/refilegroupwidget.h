#pragma once
// One duplicate group on the result page: a framed block with one row per
// file (check box, name, modification time, size badge, "删除"). A double
// click on a row shows the file in the file manager; "删除" deletes that one
// file at once, through the same checks as the batch delete.

#include "dupes/refilegroup.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

class ReFileGroupWidget : public QWidget {
    Q_OBJECT
public:
    // Every row starts checked but the kept copy's (dupes/refilekeep.h);
    // checkStates (may be null) overrides that default
    // for the paths it names.
    ReFileGroupWidget(const ReFileGroup& group, QWidget* parent = nullptr,
                      const QHash<QString, bool>* checkStates = nullptr);
    ~ReFileGroupWidget() override;

    QStringList checkedPaths() const;
    qint64 checkedBytes() const;
    int checkedCount() const;

    void deleteRow(int index);
    void openFileLocation(int index);

    const ReFileGroup& group() const { return m_group; }
    int rowCount() const { return m_rows.size(); }
    // Row parts, for the page's tests and pictures.
    QCheckBox* rowCheckBox(int index) const;
    QLabel* rowNameLabel(int index) const;
    QPushButton* rowDeleteButton(int index) const;
    bool isRowDeleted(int index) const;

signals:
    void selectionChanged();
    void fileDeleted(QString path);
    // The user checked or unchecked a file.
    void rowCheckToggled(QString path, bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QWidget* widget = nullptr;
        QCheckBox* check = nullptr;
        QLabel* name = nullptr;
        QLabel* sizeBadge = nullptr;
        QPushButton* deleteButton = nullptr;
        ReFileEntry entry;
    };
    void markRowDeleted(int index);

    ReFileGroup m_group;
    QList<Row> m_rows;
};
