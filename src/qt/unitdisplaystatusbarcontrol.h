// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_UNITDISPLAYSTATUSBARCONTROL_H
#define VESSARO_QT_UNITDISPLAYSTATUSBARCONTROL_H

#include <qt/vessarounits.h>

#include <QLabel>
#include <QPoint>

class OptionsModel;
class PlatformStyle;
class QAction;
class QMenu;

/** The status bar's display unit: shows the unit's long name; a click offers every selectable unit. */
class UnitDisplayStatusBarControl : public QLabel
{
    Q_OBJECT

public:
    explicit UnitDisplayStatusBarControl(const PlatformStyle* platform_style);
    //! Follows the options' display unit; null is ignored.
    void attachOptionsModel(OptionsModel* options_model);
    QMenu* unitMenu() const { return m_unit_menu; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    OptionsModel* m_options_model{nullptr};
    QMenu* m_unit_menu{nullptr};
    const PlatformStyle* m_platform_style;

    void buildUnitMenu();
    void popUpUnitMenu(const QPoint& point);
    QString colourStyleSheet() const;

private Q_SLOTS:
    void updateDisplayUnit(VessaroUnit new_units);
    void onMenuSelection(QAction* action);
};

#endif // VESSARO_QT_UNITDISPLAYSTATUSBARCONTROL_H
