// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/qrimagewidget.h>

#include <qt/guiutil.h>

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QFontDatabase>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <qrencode.h>

#include <memory>

// Draws a QR code with an optional caption into the label's pixmap and lets the user drag, save or
// copy the picture. showQrCode encodes the data, sizes the picture around the caption, paints both
// and sets the pixmap. The mouse, menu, save and copy handlers keep no image of their own: they
// read it back from the label, after checking that there is one.
QRImageWidget::QRImageWidget(QWidget* parent) : QLabel(parent), m_context_menu(new QMenu(this))
{
    QAction* save_image_action{new QAction(tr("&Save Image…"), this)};
    connect(save_image_action, &QAction::triggered, this, &QRImageWidget::saveImage);
    m_context_menu->addAction(save_image_action);
    QAction* copy_image_action{new QAction(tr("&Copy Image"), this)};
    connect(copy_image_action, &QAction::triggered, this, &QRImageWidget::copyImage);
    m_context_menu->addAction(copy_image_action);
}

bool QRImageWidget::showQrCode(const QString& data, const QString& text, const FontChoice& font_choice)
{
    setText(QString{});
    if (data.isEmpty()) return false;
    // This limit counts UTF-16 units, whereas the encoder receives UTF-8 bytes: 200 letters é
    // become 400 bytes. Data can therefore pass here and still fail to encode, which the null test
    // below catches.
    if (data.size() > MAX_URI_LENGTH) {
        setText(tr("Resulting URI too long, try to reduce the text for label / message."));
        return false;
    }

    // Version 0 lets the library choose the smallest symbol that fits. The deleter frees the code
    // on every return path, and the UTF-8 temporary lives until the call has finished.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code{
        QRcode_encodeString(data.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free};
    if (!code) {
        setText(tr("Error encoding URI into QR Code."));
        return false;
    }
    QImage qr_image{code->width, code->width, QImage::Format_RGB32};
    const unsigned char* module{code->data};
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit of each byte tells dark from light. The image has one pixel per
            // module and is enlarged when painted.
            qr_image.setPixel(x, y, (*module++ & 1) ? 0x000000 : 0xffffff);
        }
    }

    int picture_width{QR_IMAGE_SIZE + 2 * QR_IMAGE_MARGIN};
    int picture_height{picture_width};
    int x{QR_IMAGE_MARGIN};
    int lines{0};
    QFont font;
    if (!text.isEmpty()) {
        // A font given by the caller is used at its own size; only the fonts chosen by kind are
        // fitted to the caption area.
        if (const QFont* specific = std::get_if<QFont>(&font_choice)) {
            font = *specific;
        } else {
            const bool best_system{std::get<FontKind>(font_choice) == FontKind::BestSystem};
            font = GUIUtil::MonospaceFont(/*use_embedded_font=*/!best_system);
            if (best_system) {
                // Weight, stretch and spacing change the text's width, so they are set before the
                // size is fitted.
                font.setWeight(QFont::Bold);
                font.setStretch(QFont::SemiCondensed);
                font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
            }
            font.setPointSizeF(GUIUtil::FitFontPointSize(picture_width - 2 * QR_IMAGE_TEXT_MARGIN, text, font, 4.0, 14.0));
        }
        const QFontMetrics fm{font};
        const int caption_width{GUIUtil::TextPixelWidth(fm, text)};
        const int caption_area{picture_width - 2 * QR_IMAGE_TEXT_MARGIN};
        if (caption_width > caption_area && caption_width <= 354) {
            // One line in a picture widened to hold it, the code centred.
            lines = 1;
            picture_width = caption_width + 2 * QR_IMAGE_TEXT_MARGIN;
            // A caption 300 pixels wide puts the code at (300 - 236) / 2 = 32.
            x = (caption_width - 236) / 2;
        } else {
            // Rounds up: a width of 450 in an area of 200 gives 649 / 200 = 3 lines. The minimum
            // of 1 keeps the division by lines below valid for a caption of zero width.
            lines = std::max(1, (caption_width + caption_area - 1) / caption_area);
        }
        picture_height = lines * fm.height() + QR_IMAGE_SIZE + 2 * QR_IMAGE_MARGIN + QR_IMAGE_TEXT_MARGIN;
    }

    QImage picture{picture_width, picture_height, QImage::Format_RGB32};
    picture.fill(0xffffff);
    QPainter painter{&picture};
    painter.drawImage(x, QR_IMAGE_MARGIN, qr_image.scaled(QR_IMAGE_SIZE, QR_IMAGE_SIZE));
    if (!text.isEmpty()) {
        // The caption is cut by character count, rounded up, and not at words: 10 characters on 3
        // lines make 4, 4 and 2.
        const int per_line{static_cast<int>((text.size() + lines - 1) / lines)};
        QStringList parts;
        for (int i = 0; i < lines; ++i) parts.append(text.mid(i * per_line, per_line));
        QRect text_rect{picture.rect()};
        text_rect.setBottom(text_rect.bottom() - QR_IMAGE_TEXT_MARGIN);
        painter.setFont(font);
        painter.drawText(text_rect, Qt::AlignBottom | Qt::AlignHCenter, parts.join(QLatin1Char('\n')));
    }
    painter.end();

    setPixmap(QPixmap::fromImage(picture));
    return true;
}

void QRImageWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && GUIUtil::LabelHasPixmap(this)) {
        event->accept();
        auto* mime_data{new QMimeData};
        mime_data->setImageData(GUIUtil::LabelImage(this));
        auto* drag{new QDrag(this)};
        // The drag takes over the mime data, and Qt disposes of the drag object, so neither is
        // deleted here.
        drag->setMimeData(mime_data);
        drag->exec(Qt::MoveAction);
    } else {
        QLabel::mousePressEvent(event);
    }
}

void QRImageWidget::saveImage()
{
    if (!GUIUtil::LabelHasPixmap(this)) return;
    const QString filename{GUIUtil::AskSaveFileName(this, tr("Save QR Code"), QString{},
                                                    tr("PNG Image") + QStringLiteral(" (*.png)"), nullptr)};
    if (!filename.isEmpty()) {
        // A failed save is not reported: the user sees no file and can try again.
        (void)GUIUtil::LabelImage(this).save(filename);
    }
}

void QRImageWidget::copyImage()
{
    if (!GUIUtil::LabelHasPixmap(this)) return;
    QApplication::clipboard()->setImage(GUIUtil::LabelImage(this));
}

void QRImageWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // Without a picture the menu's actions would have nothing to work on.
    if (!GUIUtil::LabelHasPixmap(this)) return;
    m_context_menu->exec(event->globalPos());
}
