#pragma once
// The frame the movers' result pages share (folders, large files, programs):
// a header with the tips picture, the summary and system-drive lines, the
// refresh button and the big move button over a separator; a grey column bar;
// the page's own content (a tree or a scroll area); a footer with the target
// folder and "选择位置". Also the move button's two looks, the folder and
// program trees' common setup and the target-folder helpers.
//
// Use: build the page's content widget, then
//     MoverResultFrame f = buildMoverResultFrame(this, content, "一键迁移", QMargins(9, 0, 0, 0));
// and add the column titles to f.columnLayout (addMoverColumnTitle), extra
// lines to f.headerLayout and extra buttons to f.footerLayout.

#include <QMargins>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

struct MoverResultFrame {
    QLabel* summaryLabel = nullptr;       // rich text, 20 px
    QLabel* diskLabel = nullptr;          // the system drive's line, 12 px grey
    QPushButton* refreshButton = nullptr; // picture only, 73 x 18
    QPushButton* moveButton = nullptr;    // 120 x 40, the page sets its style
    QVBoxLayout* headerLayout = nullptr;  // header block; ends after the separator and 8 px
    QWidget* columnBar = nullptr;         // 664 x 32, #F0F0F0
    QHBoxLayout* columnLayout = nullptr;  // the column bar's row, empty
    QLabel* targetPathLabel = nullptr;    // 13 px grey
    QPushButton* selectPathButton = nullptr;   // "选择位置"
    QHBoxLayout* footerLayout = nullptr;  // target, "选择位置", a stretch
    QLabel* historyErrorLabel = nullptr;  // under the header's row, red, hidden while empty
};

// A page whose move histories cannot be read offers no move: the header's
// error line says why (text, plain), and the move button is off and stays
// off through showMoverButtonIdle until the text is cleared (the page then
// enables it again where it would). An empty text hides the line.
void setMoverHistoryError(QLabel* errorLabel, QPushButton* moveButton, const QString& text);

// Lays the frame out on page (which gets a transparent background and an
// expanding size policy) with content between the column bar and the footer.
MoverResultFrame buildMoverResultFrame(QWidget* page, QWidget* content, const QString& moveText,
                                       const QMargins& columnBarMargins);

// A column title of the grey bar ("类型", "位置", ...), 12 px #333333; a
// width of 0 leaves it its own width.
QLabel* addMoverColumnTitle(QHBoxLayout* columnLayout, const QString& text, int width);

// The move button's style of the folder and program movers: the green
// gradient, bold 14 px, rounder and with room for the spinner when busy.
QString moverButtonStyle(bool busy);
// "扫描中" with the turning loading picture (20 x 20), in the given style.
void showMoverButtonScanning(QPushButton* button, const QString& style);
// The idle look: no picture, the text, enabled, in the given style.
void showMoverButtonIdle(QPushButton* button, const QString& text, const QString& style);

// The white four-column tree of the folder and program movers: no header,
// no selection, uniform 42 px rows, no scroll bars, 24 x 24 icons; with
// checkBoxes the rows' check boxes are drawn from the program's pictures.
QTreeWidget* createMoverTree(QWidget* parent, bool checkBoxes);

// A target folder as the pages keep it: a host path, trimmed, "/"
// separators, cleaned (Windows-form text with a drive is mapped to the host).
QString cleanTargetPath(const QString& path);
// The system's folder chooser (folders only) starting at start; empty when
// cancelled.
QString chooseTargetFolder(QWidget* parent, const QString& caption, const QString& start);
