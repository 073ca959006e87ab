// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_MODALOVERLAY_H
#define VESSARO_QT_MODALOVERLAY_H

#include <QDateTime>
#include <QPropertyAnimation>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class PlatformStyle;
class QLabel;
class QPushButton;

/**
 * The translucent layer over the main window's central area while the node catches up: blocks
 * left, last block time, progress, progress per hour and the time left.
 */
class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    //! Samples kept for the speed estimate, newest first.
    static constexpr size_t MAX_SAMPLES{5000};
    //! The speed is measured against the first sample older than this.
    static constexpr int64_t SAMPLE_WINDOW_MS{500 * 1000};

    using Clock = std::function<QDateTime()>;

    ModalOverlay(bool enable_wallet, const PlatformStyle* platform_style, QWidget* parent);

    void updateTipProgress(int height, const QDateTime& block_time, double verification_progress);
    void updateBestHeader(int height, const QDateTime& header_time, bool presync);
    void slideLayer(bool hide, bool user_requested = false);
    bool layerShown() const { return layerUp; }
    bool dismissedByUser() const { return m_dismissed_by_user; }
    size_t sampleCount() const { return progressSamples.size(); }
    //! The clock the estimates read; the local time unless replaced (tests).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    QLabel* field(const char* object_name) const;

public Q_SLOTS:
    void toggleVisibility();
    void closeClicked();

Q_SIGNALS:
    void triggered(bool hidden);

protected:
    bool event(QEvent* ev) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;
    void changeEvent(QEvent* ev) override;

private:
    //! The header download's progress from the best header known so far.
    void refreshHeaderSyncText();
    //! The progress of a header pre-sync, which leaves the known best header alone.
    void refreshPresyncText(int height, const QDateTime& header_time);
    void refreshHeaderText(int height, const QDateTime& header_time, bool presync);
    void applyPaletteColours();

    int knownHeaderHeight{0};
    QDateTime knownHeaderTime;
    std::vector<std::pair<int64_t, double>> progressSamples;
    bool layerUp{false};
    bool m_dismissed_by_user{false};
    QPropertyAnimation slideAnimation;
    const PlatformStyle* m_platform_style;
    Clock m_clock;
    QWidget* m_bg_widget;
    QWidget* m_content_widget;
    QLabel* m_info_text;
    QLabel* m_info_text_strong;
    QPushButton* m_close_button;
};

/** The per-mille of the header download at height when estimate headers are still missing; 0
 *  when the sum is not positive (a header time ahead of the clock). */
int64_t HeaderSyncPermille(int64_t height, int64_t estimate);

#endif // VESSARO_QT_MODALOVERLAY_H
