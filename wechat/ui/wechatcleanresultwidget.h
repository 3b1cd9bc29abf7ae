#pragma once
// The WeChat cleaner's run page: while a scan runs, the six categories with
// running counts and sizes; afterwards one card per category that opens into
// a "全选" row and a grid of thumbnail tiles (pictures, videos, cache) or a
// list of file rows, both built in batches as the user scrolls. The user's
// ticks are written straight into the view's copy of the result, which
// result() hands out. The page does the scanning and the deleting.

#include "wechat/wechatcleanscanresult.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// selected: any file selected; fileCount and totalBytes from the files.
void recomputeCategory(WeChatCategory& category);
// Categories shown as thumbnail tiles rather than file rows.
bool isThumbnailCategory(const QString& key);
// The text, HTML-escaped, in the accent colour.
QString accentHtml(const QString& text);

// A plain widget that runs one callback on a left-button press.
class ClickableWidget : public QWidget {
public:
    explicit ClickableWidget(QWidget* parent = nullptr);
    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_callback;
};

class WeChatCleanResultWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGridBatch = 18;
    static constexpr int kListBatch = 20;
    static constexpr int kGridColumns = 6;

    explicit WeChatCleanResultWidget(QWidget* parent = nullptr);
    ~WeChatCleanResultWidget() override;

    // Scanning state: six empty categories, the clean button spinning.
    void beginScan();
    // Merges a snapshot's figures while scanning; ignored otherwise.
    void setScanningProgress(const WeChatCleanScanProgress& progress);
    // Result state.
    void showResult(const WeChatCleanScanResult& result);
    // The shown result with the user's selection.
    WeChatCleanScanResult result() const { return m_result; }
    bool isScanning() const { return m_scanning; }

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* reScanButton() const { return m_reScanButton; }
    QPushButton* cleanButton() const { return m_cleanButton; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    // The card of a category and its summary label; null when there is none.
    QWidget* categoryCard(const QString& key) const;
    QLabel* summaryLabel(const QString& key) const { return m_summaries.value(key); }
    // Opens or closes a category's card as a click on its header does;
    // nothing for a card that cannot open.
    void toggleCategory(const QString& key);
    // The open body of a category, or null.
    QWidget* categoryBody(const QString& key) const;

    // The title's font size in pixels: 20, or less (down to 14) when the
    // title would not fit beside the buttons.
    int titlePixelSize() const { return m_titlePixelSize; }

signals:
    void reScanClicked();
    void cleanClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Body;
    static constexpr int kTitlePixelSize = 20;
    static constexpr int kTitleMinPixelSize = 14;

    void setTitle(const QString& html, const QString& plain);
    void setScanningTitle(qint64 found);
    void fitTitle();

    void buildUi();
    void onCleanButton();
    void updateHeaderText();
    void refreshCategorySummaries();
    void rebuildCategories();
    QWidget* buildCategoryCard(const WeChatCategory& category);
    QWidget* buildCategoryBody(const QString& key);
    void addThumbnailBatch(const std::shared_ptr<Body>& body);
    void addListBatch(const std::shared_ptr<Body>& body);
    void onItemToggled(const std::shared_ptr<Body>& body, int index, bool checked);
    void refreshAfterSelection(const QString& key);
    WeChatCategory* findCategory(const QString& key);
    void applySummary(QLabel* label, const WeChatCategory& category) const;
    // Shows a file where it lies, in the file manager, without opening it:
    // files in WeChat's folder came from other people.
    static void revealFile(const QString& path);

    WeChatCleanScanResult m_result;
    bool m_scanning = true;
    QHash<QString, QLabel*> m_summaries;
    QHash<QString, QPointer<QWidget>> m_cards;
    QHash<QString, std::function<void()>> m_toggles;
    QHash<QString, QPointer<QWidget>> m_bodies;

    QWidget* m_header = nullptr;
    QString m_titlePlain;
    int m_titlePixelSize = kTitlePixelSize;
    QLabel* m_iconLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_reScanButton = nullptr;
    QPushButton* m_cleanButton = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QScrollArea* m_scrollArea = nullptr;
};
