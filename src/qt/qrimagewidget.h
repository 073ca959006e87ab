// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_QRIMAGEWIDGET_H
#define VESSARO_QT_QRIMAGEWIDGET_H

#include <qt/fontchoice.h>

#include <QImage>
#include <QLabel>

class QMenu;

/** The longest text shown as a QR code. */
static constexpr int MAX_URI_LENGTH{255};
/** Size of the code itself in the picture, in pixels. */
static constexpr int QR_IMAGE_SIZE{252};
static constexpr int QR_IMAGE_TEXT_MARGIN{8};
static constexpr int QR_IMAGE_MARGIN{24};

/** A label that shows a text as a QR code, with an optional caption, to save, copy or drag. */
class QRImageWidget : public QLabel
{
    Q_OBJECT

public:
    explicit QRImageWidget(QWidget* parent = nullptr);
    bool showQrCode(const QString& data, const QString& text, const FontChoice& font_choice);
    bool showQrCode(const QString& data) { return showQrCode(data, QString{}, FontKind::Embedded); }

public Q_SLOTS:
    void saveImage();
    void copyImage();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* m_context_menu;
};

#endif // VESSARO_QT_QRIMAGEWIDGET_H
