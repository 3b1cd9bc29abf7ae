#pragma once
// The common form of the pages' confirmation, progress and completion
// dialogs: a frameless, transparent modal dialog exactly as large as the main
// window with a fixed-size card in its centre, run over a darkening mask.
//
// Use: createOverlayDialog; find the card (overlayPanel, or the child QWidget
// named "panel") and build the content on it; execOverlayDialog (or
// execWithDimMask, then deleteLater through a guard: the dialog may go with
// its window while it runs).

#include <QSize>
#include <QWidget>

class QDialog;

// The card: paints ":/images/clearbg.svg" stretched over its whole area; a
// picture that cannot be read leaves it transparent.
class OverlaySvgPanel : public QWidget {
public:
    explicit OverlaySvgPanel(QWidget* parent);
    ~OverlaySvgPanel() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A new dialog (not shown) covering the host's top-level window, with the
// card of cardSize in its centre; without a host, a parentless dialog of the
// card's size.
QDialog* createOverlayDialog(QWidget* host, const QSize& cardSize);
// The card of a dialog made by createOverlayDialog.
QWidget* overlayPanel(QDialog* dialog);
// Darkens the host's window, runs the dialog modally and removes the mask
// again; the dialog's result code, 0 without a dialog. The dialog is not
// deleted.
int execWithDimMask(QDialog* dialog, QWidget* host);
// execWithDimMask, then the dialog is deleted, unless it was already
// destroyed with its window while it ran (the program quitting).
int execOverlayDialog(QDialog* dialog, QWidget* host);
// The same without waiting: shows the dialog application-modal over the
// darkened window and returns at once. The mask goes when the dialog finishes
// or is destroyed; the caller learns the result from QDialog::finished. For
// dialogs that watch work the caller must stay free to handle (no nested
// event loop that a closing window could return into).
void openWithDimMask(QDialog* dialog, QWidget* host);
