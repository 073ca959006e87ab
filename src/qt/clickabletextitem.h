// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_CLICKABLETEXTITEM_H
#define VESSARO_QT_CLICKABLETEXTITEM_H

#include <QGraphicsTextItem>

/** A text item of a graphics scene that reports mouse presses. */
class ClickableTextItem : public QGraphicsTextItem
{
    Q_OBJECT

public:
    using QGraphicsTextItem::QGraphicsTextItem;

Q_SIGNALS:
    void objectClicked(QGraphicsItem* item);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent*) override { Q_EMIT objectClicked(this); }
};

#endif // VESSARO_QT_CLICKABLETEXTITEM_H
