// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/unitdisplaystatusbarcontrol.h>

#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

UnitDisplayStatusBarControl::UnitDisplayStatusBarControl(const PlatformStyle* platform_style)
    : QLabel{nullptr}, m_platform_style{platform_style}
{
    buildUnitMenu();
    setToolTip(tr("Unit to show amounts in. Click to select another unit."));
    int widest{0};
    const QFontMetrics metrics{font()};
    for (const VessaroUnit unit : VessaroUnits::selectableUnits()) {
        widest = std::max(widest, GUIUtil::TextPixelWidth(metrics, VessaroUnits::longLabel(unit)));
    }
    setMinimumSize(widest, 0);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setStyleSheet(colourStyleSheet());
}

QString UnitDisplayStatusBarControl::colourStyleSheet() const
{
    return QString("QLabel { color : %1 }").arg(m_platform_style->iconColor().name());
}

void UnitDisplayStatusBarControl::buildUnitMenu()
{
    m_unit_menu = new QMenu(this);
    for (const VessaroUnit unit : VessaroUnits::selectableUnits()) {
        auto* action{new QAction(VessaroUnits::longLabel(unit), this)};
        action->setData(QVariant::fromValue(unit));
        m_unit_menu->addAction(action);
    }
    connect(m_unit_menu, &QMenu::triggered, this, &UnitDisplayStatusBarControl::onMenuSelection);
}

void UnitDisplayStatusBarControl::mousePressEvent(QMouseEvent* event)
{
    popUpUnitMenu(event->pos());
}

void UnitDisplayStatusBarControl::popUpUnitMenu(const QPoint& point)
{
    m_unit_menu->exec(mapToGlobal(point));
}

void UnitDisplayStatusBarControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        const QString style_sheet{colourStyleSheet()};
        if (style_sheet != styleSheet()) setStyleSheet(style_sheet);
    }
    QLabel::changeEvent(event);
}

void UnitDisplayStatusBarControl::attachOptionsModel(OptionsModel* options_model)
{
    if (!options_model) return;
    m_options_model = options_model;
    connect(m_options_model, &OptionsModel::displayUnitChanged, this, &UnitDisplayStatusBarControl::updateDisplayUnit);
    updateDisplayUnit(m_options_model->getDisplayUnit());
}

void UnitDisplayStatusBarControl::updateDisplayUnit(VessaroUnit new_units)
{
    setText(VessaroUnits::longLabel(new_units));
}

void UnitDisplayStatusBarControl::onMenuSelection(QAction* action)
{
    if (action && m_options_model) m_options_model->changeDisplayUnit(action->data());
}
