#pragma once
// WxLoginDialog: the modal sign-in by WeChat QR code. It fetches a QR code,
// shows it, and polls the server at a short interval until the sign-in is
// confirmed; then it refreshes the start-up data and closes with Accepted.
// Closing it stops the polling; a new dialog starts without the old code.

#include "kit/ui/windowdrag.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

class WxLoginDialog : public QDialog {
    Q_OBJECT
public:
    // The pause between the answer to one poll and the next poll.
    static constexpr int kPollIntervalMs = 1000;

    explicit WxLoginDialog(QWidget* parent = nullptr);
    ~WxLoginDialog() override;

    // What the QR area shows now (tests and the gallery).
    QLabel* qrLabel() const { return m_qrLabel; }
    bool isPolling() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void buildUi();
    void fetchQr();
    void showQr(const QString& qr);
    void startPolling();
    void stopPolling();
    void pollTick();

    QLabel* m_titleLabel = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_iconLabel = nullptr;
    QLabel* m_scanTitleLabel = nullptr;
    QLabel* m_qrFrame = nullptr;
    QLabel* m_qrLabel = nullptr;
    QLabel* m_agreementLabel = nullptr;
    QToolButton* m_agreementButton = nullptr;
    QToolButton* m_privacyButton = nullptr;
    QTimer* m_pollTimer = nullptr;
    WindowDrag m_drag;
    bool m_loading = false;
    bool m_pollInFlight = false;
    bool m_ended = false;
};
