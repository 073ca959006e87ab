// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/optionrows.h>

#include <qt/vessaroamountfield.h>
#include <util/check.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QRadioButton>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>
#include <QVariant>

namespace {
// Lays out option rows from a text with placeholders, and wraps content in a scroll area. The
// builder records the row on each widget under this property and extends the tab order;
// setSiblingsEnabled reads the property back to reach the row, so its widget must have gone
// through the builder first.
const char* const ROW_PROPERTY{"L"};
} // namespace

// Walks the text once, with pending_start at the first character not yet placed and search at the
// next place to look for a percent sign. "Keep %s MB" gives a label "Keep ", the first widget and
// a label " MB". Tooltips must be set beforehand, as labels copy the first widget's.
void OptionRowBuilder::CreateOptionUI(QBoxLayout* layout, const QString& text, const QList<QWidget*>& objs,
                                      const OptionRowOptions& options)
{
    if (objs.empty()) AssertionFailure("qt/optionsdialog", 110, "CreateOptionUI", "!objs.empty()");
    QWidget* const first{objs.front()};
    QWidget* const parent{first->parentWidget()};
    auto* row{new QHBoxLayout};
    if (options.indent) row->addSpacing(options.indent);

    const auto place_text = [&](QWidget* last, QString pending) {
        // A check box or radio button takes the text after it as its own, so clicking it toggles.
        if (auto* box = qobject_cast<QAbstractButton*>(last); box && (qobject_cast<QCheckBox*>(last) || qobject_cast<QRadioButton*>(last))) {
            // Drops one leading space, so "%s Enable" gives a check box the text "Enable".
            if (!pending.isEmpty() && pending.front().isSpace()) pending.remove(0, 1);
            box->setText(pending);
            return;
        }
        auto* label{new QLabel(parent)};
        label->setTextFormat(Qt::PlainText);
        label->setText(pending);
        label->setBuddy(first);
        label->setToolTip(first->toolTip());
        row->addWidget(label);
    };

    int pending_start{0};
    int search{0};
    QWidget* last{nullptr};
    while (true) {
        const int pos{text.indexOf(QLatin1Char('%'), search, Qt::CaseSensitive)};
        int index{-1};
        if (pos < 0) {
            // Nothing is left after the last widget, so no empty label is added.
            if (pending_start == text.size()) break;
        } else {
            search = pos + 1;
            const QChar c{pos + 1 < text.size() ? text.at(pos + 1) : QChar{}};
            if (c == QLatin1Char('s')) {
                index = 0;
            } else if (c >= QLatin1Char('1') && c <= QLatin1Char('9')) {
                index = c.unicode() - '1';
            } else {
                // A percent sign that starts no placeholder stays in the pending text, because
                // only search has moved: "50% of %s" yields the label "50% of ".
                continue;
            }
            // A number beyond the list, such as %3 with two widgets, is likewise kept as text.
            if (index >= objs.size()) continue;
            if (pos == pending_start) {
                row->addWidget(objs.at(index));
                last = objs.at(index);
                pending_start = search = pos + 2;
                continue;
            }
        }
        place_text(last, text.mid(pending_start, pos < 0 ? -1 : pos - pending_start));
        if (index < 0) break;
        row->addWidget(objs.at(index));
        last = objs.at(index);
        pending_start = search = pos + 2;
    }
    if (options.stretch) row->addStretch(options.stretch);
    layout->insertLayout(options.insert_at, row, 0);
    for (QWidget* widget : objs) {
        // Stored as a QLayout pointer, the type that setSiblingsEnabled asks for.
        widget->setProperty(ROW_PROPERTY, QVariant::fromValue(static_cast<QLayout*>(row)));
        // The tab order follows the list, not the order of the placeholders in the text.
        appendToTabChain(widget);
    }
}

void OptionRowBuilder::appendToTabChain(QWidget* widget)
{
    // An amount field links itself into the chain and returns the widget that the next one must
    // follow.
    if (auto* amount = qobject_cast<VessaroAmountField*>(widget)) {
        m_cursor = amount->chainTabOrder(m_cursor);
        return;
    }
    QWidget::setTabOrder(m_cursor, widget);
    m_cursor = widget;
}

void setSiblingsEnabled(QWidget* widget, bool enabled)
{
    auto* layout{widget->property(ROW_PROPERTY).value<QLayout*>()};
    if (!layout) AssertionFailure("qt/optionsdialog", 179, "setSiblingsEnabled", "layout");
    for (int i = layout->count() - 1; i >= 0; --i) {
        // Spacers and stretches have no widget and are skipped; the given widget is itself in the
        // row and changes too.
        if (QWidget* sibling = layout->itemAt(i)->widget()) sibling->setEnabled(enabled);
    }
}

ModScrollArea::ModScrollArea()
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The style sheet below selects by this name, so the two must change together.
    setObjectName(QStringLiteral("scroll"));
    setStyleSheet(QStringLiteral("QScrollArea#scroll, QScrollArea#scroll > QWidget > QWidget { background: transparent; } "
                                 "QScrollArea#scroll > QWidget > QScrollBar { background: palette(base); }"));
}

ModScrollArea* ModScrollArea::forWidget(QWidget* content)
{
    auto* area{new ModScrollArea};
    area->setWidget(content);
    return area;
}

QSize ModScrollArea::sizeHint() const
{
    QSize size{widget()->sizeHint()};
    // Leaves room for the vertical scroll bar, so that showing it does not cover part of the
    // content's preferred width.
    size.setWidth(size.width() + verticalScrollBar()->sizeHint().width());
    return size;
}

QSize ModScrollArea::minimumSizeHint() const
{
    // The width must fit the content, but the height may shrink to two text lines: a font height
    // of 15 gives 30.
    return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(), fontMetrics().height() * 2};
}
