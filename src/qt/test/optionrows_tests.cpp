// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/optionrows.h>

#include <qt/test/util.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

namespace {

/** What a row holds, item by item: a label's text in brackets, "check:<text>", "spin", "stretch". */
QStringList Describe(QLayout* row)
{
    // An item that is not a widget makes every cast fail, because casting a null pointer yields
    // null, so it reaches the spacer test. Anything that matches no branch is left out, so a list
    // shorter than expected can also mean an unlisted kind of item.
    QStringList items;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item{row->itemAt(i)};
        if (auto* label = qobject_cast<QLabel*>(item->widget())) {
            items << QStringLiteral("[%1]").arg(label->text());
        } else if (auto* box = qobject_cast<QCheckBox*>(item->widget())) {
            items << QStringLiteral("check:%1").arg(box->text());
        } else if (auto* radio = qobject_cast<QRadioButton*>(item->widget())) {
            items << QStringLiteral("radio:%1").arg(radio->text());
        } else if (qobject_cast<QSpinBox*>(item->widget())) {
            items << QStringLiteral("spin");
        } else if (item->spacerItem()) {
            // Fixed spacing and stretch are both spacer items, so an indent would be listed as
            // "stretch" too. The indent test therefore checks the spacer's width itself.
            items << QStringLiteral("stretch");
        }
    }
    return items;
}

/** The next widget in the focus chain that can take the focus (labels cannot), past the
 *  widget's own inner widgets. */
QWidget* NextFocusable(QWidget* widget)
{
    // The focus chain is a ring, so the walk ends at the latest when it is back at the widget,
    // which is then returned itself. The ancestor test skips inner parts such as the line edit
    // inside a spin box.
    QWidget* next{widget->nextInFocusChain()};
    while (next != widget && (next->focusPolicy() == Qt::NoFocus || widget->isAncestorOf(next))) {
        next = next->nextInFocusChain();
    }
    return next;
}

// A plain widget takes no focus by default. The strong policy makes this one a real stop, from
// which a builder can continue the focus chain.
QWidget* MakeStart(QWidget& page)
{
    auto* start{new QWidget(&page)};
    start->setFocusPolicy(Qt::StrongFocus);
    return start;
}

// Member order matters: the page must exist before the layout and the start widget that it
// parents, and the start widget before the builder that receives it. LastRow() fits rows appended
// at the end, not ones inserted higher up.
struct RowFixture {
    QWidget page;
    QVBoxLayout* layout{new QVBoxLayout(&page)};
    QWidget* start{MakeStart(page)};
    OptionRowBuilder builder{start};
    QLayout* LastRow() { return layout->itemAt(layout->count() - 1)->layout(); }
};

TEST(OptionRows, Examples)
{
    struct Case {
        QString text;
        int widgets; // 1: a spin box; 2: a check box and a spin box; 3: a radio button and a spin box
        QStringList expected;
    };
    // In the second case the check box takes the text after its placeholder as its own, without
    // the leading space, so only " times:" becomes a label. Percent signs that form no valid
    // placeholder stay as text: with two widgets, "%3" is literal, and the check box that no
    // placeholder names is not placed in the row.
    const Case cases[] = {
        {"Keep at most %s unconnected transactions in memory", 1,
         {"[Keep at most ]", "spin", "[ unconnected transactions in memory]", "stretch"}},
        {"%1 Automatically adjust the dust limit upward to %2 times:", 2,
         {"check:Automatically adjust the dust limit upward to ", "spin", "[ times:]", "stretch"}},
        {"%1 fee estimate for %2 blocks.", 3, {"radio:fee estimate for ", "spin", "[ blocks.]", "stretch"}},
        {"%1", 1, {"spin", "stretch"}},
        {"100% of %s, %0 and %x%", 1, {"[100% of ]", "spin", "[, %0 and %x%]", "stretch"}},
        {"%3 then %2", 2, {"[%3 then ]", "spin", "stretch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        RowFixture f;
        auto* spin{new QSpinBox(&f.page)};
        spin->setToolTip("the tip");
        QList<QWidget*> objs{spin};
        // Prepending keeps the spin box last, so it is what "%2" names and where the builder's
        // cursor must end.
        if (c.widgets == 2) objs.prepend(new QCheckBox(&f.page));
        if (c.widgets == 3) objs.prepend(new QRadioButton(&f.page));
        f.builder.CreateOptionUI(f.layout, c.text, objs);
        EXPECT_EQ(Describe(f.LastRow()), c.expected);
        // This holds even for a widget that the text never placed, as in the "%3 then %2" case.
        for (QWidget* w : objs) EXPECT_EQ(w->property("L").value<QLayout*>(), f.LastRow());
        EXPECT_EQ(f.builder.cursor(), objs.back());
    }
}

TEST(OptionRows, LabelsLeadToTheFirstWidget)
{
    RowFixture f;
    auto* spin{new QSpinBox(&f.page)};
    spin->setToolTip("limit");
    f.builder.CreateOptionUI(f.layout, "&Keep at most %s transactions", {spin});
    auto* label{qobject_cast<QLabel*>(f.LastRow()->itemAt(0)->widget())};
    // The assertion stops the test before a null label is dereferenced below.
    ASSERT_TRUE(label);
    EXPECT_EQ(label->buddy(), spin);
    EXPECT_EQ(label->toolTip(), QStringLiteral("limit"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(OptionRows, OptionsAndSiblings)
{
    RowFixture f;
    auto* first{new QSpinBox(&f.page)};
    f.builder.CreateOptionUI(f.layout, first, "first %s");
    auto* second{new QSpinBox(&f.page)};
    // Inserting at 0 puts this later row above the first one, so that building order and position
    // differ for the focus check below.
    f.builder.CreateOptionUI(f.layout, "second %s", {second}, {/*stretch=*/0, /*insert_at=*/0, /*indent=*/20});
    QLayout* row{f.layout->itemAt(0)->layout()};
    EXPECT_EQ(second->property("L").value<QLayout*>(), row);
    ASSERT_EQ(row->count(), 3); // indent spacing, label, spin box; no stretch
    EXPECT_EQ(row->itemAt(0)->spacerItem()->sizeHint().width(), 20);
    // The focus chain follows the building order, not the placement.
    EXPECT_EQ(NextFocusable(f.start), first);
    EXPECT_EQ(NextFocusable(first), second);

    // The call takes one widget and must reach the label in the same row, but not the widget of
    // the other row.
    setSiblingsEnabled(second, false);
    EXPECT_FALSE(second->isEnabled());
    EXPECT_FALSE(row->itemAt(1)->widget()->isEnabled());
    EXPECT_TRUE(first->isEnabled());
    setSiblingsEnabled(second, true);
    EXPECT_TRUE(row->itemAt(1)->widget()->isEnabled());
}

TEST(OptionRows, ScrollAreaWideEnoughForItsContent)
{
    auto* content{new QWidget};
    auto* layout{new QVBoxLayout(content)};
    // A label without word wrap cannot get narrower than its text, so 80 characters force a wide
    // minimum on the content.
    auto* wide{new QLabel(QString(80, QLatin1Char('x')))};
    layout->addWidget(wide);
    ModScrollArea* area{ModScrollArea::forWidget(content)};
    EXPECT_EQ(area->objectName(), QStringLiteral("scroll"));
    EXPECT_GE(area->minimumSizeHint().width(), content->minimumSizeHint().width());
    // The height, unlike the width, does not depend on the content: two text lines are enough
    // because the rest can be scrolled.
    EXPECT_EQ(area->minimumSizeHint().height(), 2 * area->fontMetrics().height());
    EXPECT_GT(area->sizeHint().width(), content->sizeHint().width());
    delete area;
}

} // namespace
