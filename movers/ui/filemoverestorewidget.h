#pragma once
// The large-file move history ("搬家记录"): a modal dialog listing the moved
// files not yet restored, one row each with a check box, the header's box
// checking them all. It restores nothing itself: restoreClicked carries the
// ids of the checked rows, and the owner fills the dialog again afterwards.

#include "store/moverecords.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class FileMoveRestoreWidget : public QDialog {
    Q_OBJECT
public:
    explicit FileMoveRestoreWidget(QWidget* parent = nullptr);
    ~FileMoveRestoreWidget() override;

    // Shows these records in this order, all unchecked.
    void setRecords(const QList<FileMoveRecord>& records);
    // The records are being read: none shown, none offered.
    void setReading();
    // The records could not be read: the text stands in the summary line,
    // and nothing is offered for a restore.
    void setHistoryError(const QString& text);
    QString historyError() const { return m_historyError; }
    bool isReading() const { return m_reading; }
    QList<qint64> checkedRecordIds() const;

    QTableWidget* table() const { return m_table; }
    QWidget* emptyState() const { return m_emptyState; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QLabel* summaryLabel() const { return m_summaryLabel; }
    bool headerChecked() const { return m_headerChecked; }

signals:
    void restoreClicked(QList<qint64> historyIds);

public slots:
    void onHeaderSectionClicked(int logicalIndex);
    void onItemChanged(QTableWidgetItem* item);
    void onRestoreButtonClicked();

private:
    void buildUi();
    void rebuildRows();
    void refreshSummary();
    void setHeaderChecked(bool checked);

    QLabel* m_summaryLabel = nullptr;
    bool m_reading = false;
    QString m_historyError;
    QTableWidget* m_table = nullptr;
    QWidget* m_emptyState = nullptr;
    QPushButton* m_restoreButton = nullptr;
    QList<FileMoveRecord> m_records;
    bool m_updatingRows = false;
    bool m_headerChecked = false;
};
