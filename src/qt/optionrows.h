// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_OPTIONROWS_H
#define VESSARO_QT_OPTIONROWS_H

#include <QList>
#include <QScrollArea>
#include <QString>

class QBoxLayout;
class QWidget;

/** How a row is placed: stretch at its end (0 none), position in the target (-1 appends),
 *  indent in pixels (0 none). */
struct OptionRowOptions {
    int stretch{1};
    int insert_at{-1};
    int indent{0};
};

/**
 * Builds the rows of labelled widgets of the options dialog and keeps the keyboard focus chain:
 * each widget built goes after the last one.
 */
class OptionRowBuilder
{
public:
    /** The focus chain continues after `cursor`. */
    explicit OptionRowBuilder(QWidget* cursor) : m_cursor{cursor} {}

    /** One row from a sentence whose placeholders ("%s" for the first widget, "%1".."%9") name
     *  the widgets; the text between them becomes labels, or the text of a check box or radio
     *  button placed just before it. Every widget of the row gets the row layout as its "L" property. */
    void CreateOptionUI(QBoxLayout* layout, const QString& text, const QList<QWidget*>& objs,
                        const OptionRowOptions& options = {});
    void CreateOptionUI(QBoxLayout* layout, QWidget* widget, const QString& text)
    {
        CreateOptionUI(layout, text, {widget});
    }
    /** Puts the widget (the inner widgets of an amount field) after the cursor. */
    void appendToTabChain(QWidget* widget);
    QWidget* cursor() const { return m_cursor; }
    void setCursor(QWidget* cursor) { m_cursor = cursor; }

private:
    QWidget* m_cursor;
};

/** Enables or disables every widget of the widget's row. */
void setSiblingsEnabled(QWidget* widget, bool enabled);

/** A frameless scroll area that blends into its tab and is wide enough for its content. */
class ModScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    ModScrollArea();
    static ModScrollArea* forWidget(QWidget* content);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

#endif // VESSARO_QT_OPTIONROWS_H
