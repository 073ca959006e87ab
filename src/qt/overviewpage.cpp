// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/overviewpage.h>

#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactionoverviewwidget.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QVBoxLayout>

namespace {
// Builds a wallet's start page, with balances on the left and a short list of recent transactions
// on the right, and keeps it current. The constructor creates the widgets through setupUi, and
// setClientModel and setWalletModel attach the data later, so slots check for null models before
// using them. From then on model signals drive the page: new balances reach setBalance, a new unit
// reaches updateDisplayUnit, and row changes in the sorted proxy reach LimitTransactionRows.
// Amount labels depend on the shared m_privacy flag and the display unit, so a change to either
// formats the cached balance again.
constexpr int DECORATION_SIZE{54};
// Text starts 62 pixels from the row's left edge: the 54-pixel icon plus a gap of 8. Both paint
// and sizeHint use this value, so the drawn text and the reported width stay in step.
constexpr int TEXT_LEFT{DECORATION_SIZE + 8};
constexpr int YPAD{6};
constexpr int WATCH_ICON_WIDTH{16};
constexpr int WATCH_ICON_GAP{5};
const QColor COLOR_NEGATIVE{255, 0, 0};
const QColor COLOR_UNCONFIRMED{128, 128, 128};

// Free functions have no tr(), so the context is given by hand. It must stay "OverviewPage", or
// existing translations filed under that context are no longer found.
QString Translate(const char* text) { return QCoreApplication::translate("OverviewPage", text); }

// The placeholder is shown untranslated until setBalance replaces it, while the tooltip goes
// through Translate. The parent owns the returned label.
QLabel* AmountLabel(QWidget* parent, const char* name, const char* placeholder, const char* tooltip)
{
    auto* label{new QLabel(parent)};
    label->setObjectName(name);
    label->setText(placeholder);
    label->setToolTip(Translate(tooltip));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Lets users select and copy an amount with mouse or keyboard; the text cursor below hints at
    // that.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

QLabel* TextLabel(QWidget* parent, const char* name, const char* text, bool bold = false)
{
    auto* label{new QLabel(parent)};
    label->setObjectName(name);
    label->setText(Translate(text));
    if (bold) {
        // Changes a copy of the label's font, so family and size are kept and only the weight
        // differs.
        QFont font{label->font()};
        font.setWeight(QFont::Bold);
        label->setFont(font);
    }
    return label;
}

// Makes the out-of-sync button used in both headers, which therefore share one tooltip. The icon
// is left to the constructor and changeEvent because it depends on the platform style.
QPushButton* WarningButton(QWidget* parent, const char* name)
{
    auto* button{new QPushButton(parent)};
    button->setObjectName(name);
    button->setMaximumWidth(45);
    button->setIconSize({24, 24});
    button->setToolTip(Translate("The displayed information may be out of date. Your wallet automatically synchronizes "
                                 "with the Vessaro network after a connection is established, but this process has not "
                                 "completed yet."));
    return button;
}

QFrame* Line(QWidget* parent, const char* name)
{
    auto* line{new QFrame(parent)};
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
} // namespace

// Every widget pointer of the form is unset until this has run, so it must come before any other
// use of the form. The widgets get the page or one of its frames as parent, and Qt deletes them
// along with it.
void Ui_OverviewPage::setupUi(QWidget* page)
{
    // A name the caller has already given the page is kept.
    if (page->objectName().isEmpty()) page->setObjectName("OverviewPage");
    page->resize(798, 318);
    page->setWindowTitle("Form");
    auto* top_layout{new QVBoxLayout(page)};
    top_layout->setObjectName("topLayout");
    auto* columns{new QHBoxLayout()};
    columns->setObjectName("horizontalLayout");
    top_layout->addLayout(columns);

    auto* left{new QVBoxLayout()};
    left->setObjectName("verticalLayout_2");
    frame = new QFrame(page);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* inside{new QVBoxLayout(frame)};
    inside->setObjectName("verticalLayout_4");
    auto* header{new QHBoxLayout()};
    header->setObjectName("horizontalLayout_4");
    label_5 = TextLabel(frame, "label_5", "Balances", true);
    labelWalletStatus = WarningButton(frame, "labelWalletStatus");
    header->addWidget(label_5);
    header->addWidget(labelWalletStatus);
    header->addStretch();
    inside->addLayout(header);
    // Column 0 holds captions, column 1 the wallet's own amounts and column 2 the watch-only
    // amounts. Row 0 has the column headings, rows 1 to 3 the partial balances, row 4 the rules
    // and row 5 the totals.
    auto* grid{new QGridLayout()};
    grid->setObjectName("gridLayout");
    grid->setSpacing(12);
    labelSpendable = TextLabel(frame, "labelSpendable", "Spendable:");
    labelSpendable->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelWatchonly = TextLabel(frame, "labelWatchonly", "Watch-only:");
    labelWatchonly->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(labelSpendable, 0, 1);
    grid->addWidget(labelWatchonly, 0, 2);
    labelBalanceText = TextLabel(frame, "labelBalanceText", "Available:");
    labelBalance = AmountLabel(frame, "labelBalance", "21 000 000.00000000 VSR", "Your current spendable balance");
    labelWatchAvailable = AmountLabel(frame, "labelWatchAvailable", "21 000 000.00000000 VSR",
                                      "Your current balance in watch-only addresses");
    grid->addWidget(labelBalanceText, 1, 0);
    grid->addWidget(labelBalance, 1, 1);
    grid->addWidget(labelWatchAvailable, 1, 2);
    labelPendingText = TextLabel(frame, "labelPendingText", "Pending:");
    labelUnconfirmed = AmountLabel(frame, "labelUnconfirmed", "0.00000000 VSR",
                                   "Total of transactions that have yet to be confirmed, and do not yet count toward "
                                   "the spendable balance");
    labelWatchPending = AmountLabel(frame, "labelWatchPending", "0.00000000 VSR",
                                    "Unconfirmed transactions to watch-only addresses");
    grid->addWidget(labelPendingText, 2, 0);
    grid->addWidget(labelUnconfirmed, 2, 1);
    grid->addWidget(labelWatchPending, 2, 2);
    // The expanding spacer in the otherwise empty column 3 takes up spare width, which keeps the
    // amounts close to their captions.
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 3);
    labelImmatureText = TextLabel(frame, "labelImmatureText", "Immature:");
    labelImmature = AmountLabel(frame, "labelImmature", "0.00000000 VSR", "Mined balance that has not yet matured");
    labelWatchImmature = AmountLabel(frame, "labelWatchImmature", "0.00000000 VSR",
                                     "Mined balance in watch-only addresses that has not yet matured");
    grid->addWidget(labelImmatureText, 3, 0);
    grid->addWidget(labelImmature, 3, 1);
    grid->addWidget(labelWatchImmature, 3, 2);
    line = Line(frame, "line");
    lineWatchBalance = Line(frame, "lineWatchBalance");
    lineWatchBalance->setMinimumWidth(140);
    lineWatchBalance->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // This rule spans the caption and amount columns. The watch-only column has its own rule, so
    // updateWatchOnlyLabels can hide that column without cutting this one.
    grid->addWidget(line, 4, 0, 1, 2);
    grid->addWidget(lineWatchBalance, 4, 2);
    labelTotalText = TextLabel(frame, "labelTotalText", "Total:");
    labelTotal = AmountLabel(frame, "labelTotal", "21 000 000.00000000 VSR", "Your current total balance");
    labelWatchTotal = AmountLabel(frame, "labelWatchTotal", "21 000 000.00000000 VSR",
                                  "Current total balance in watch-only addresses");
    grid->addWidget(labelTotalText, 5, 0);
    grid->addWidget(labelTotal, 5, 1);
    grid->addWidget(labelWatchTotal, 5, 2);
    inside->addLayout(grid);
    left->addWidget(frame);
    left->addStretch();
    // Both halves are added with stretch factor 1, so they share spare width equally. The stretch
    // at the end of each half keeps its frame at the top.
    columns->addLayout(left, 1);

    auto* right{new QVBoxLayout()};
    right->setObjectName("verticalLayout_3");
    frame_2 = new QFrame(page);
    frame_2->setObjectName("frame_2");
    frame_2->setFrameShape(QFrame::StyledPanel);
    frame_2->setFrameShadow(QFrame::Raised);
    auto* inside_2{new QVBoxLayout(frame_2)};
    inside_2->setObjectName("verticalLayout");
    auto* header_2{new QHBoxLayout()};
    header_2->setObjectName("horizontalLayout_2");
    label_4 = TextLabel(frame_2, "label_4", "Recent transactions", true);
    labelTransactionsStatus = WarningButton(frame_2, "labelTransactionsStatus");
    header_2->addWidget(label_4);
    header_2->addWidget(labelTransactionsStatus);
    header_2->addStretch();
    inside_2->addLayout(header_2);
    listTransactions = new TransactionOverviewWidget(frame_2);
    listTransactions->setObjectName("listTransactions");
    listTransactions->setStyleSheet("QListView { background: transparent; }");
    listTransactions->setFrameShape(QFrame::NoFrame);
    // The list is meant to fit without scrolling: LimitTransactionRows hides the rows beyond
    // NUM_ITEMS, and the constructor sets a minimum height that holds the rest.
    listTransactions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listTransactions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listTransactions->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    listTransactions->setSelectionMode(QAbstractItemView::NoSelection);
    listTransactions->setUniformItemSizes(true);
    inside_2->addWidget(listTransactions);
    right->addWidget(frame_2);
    right->addStretch();
    columns->addLayout(right, 1);
}

TxViewDelegate::TxViewDelegate(const PlatformStyle* platform_style, QObject* parent)
    : QAbstractItemDelegate(parent), m_platform_style(platform_style)
{
    // Forwards one signal to the other. Views listen to sizeHintChanged and lay their items out
    // again, which makes them ask sizeHint for the width that paint has just stored.
    connect(this, &TxViewDelegate::width_changed, this, &TxViewDelegate::sizeHintChanged);
}

// Draws the icon at the left, date and amount on the upper text line and the address on the lower
// one. The text widths are known only once drawn, so this method also records the row's minimum
// width for sizeHint.
void TxViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QRect rect{option.rect};
    QIcon icon{qvariant_cast<QIcon>(index.data(TransactionTableModel::RawIconRole))};
    if (m_platform_style) icon = m_platform_style->MonochromeIconFromIcon(icon);
    icon.paint(painter, QRect{rect.left(), rect.top(), DECORATION_SIZE, DECORATION_SIZE});

    // The two text lines split the height left after the padding. For a 54-pixel row, half is (54
    // - 12) / 2 = 21, so the amount line starts at offset 6, the address line at 27, and 6 pixels
    // remain below.
    const int half{(rect.height() - 2 * YPAD) / 2};
    const QRect amount_rect{rect.left() + TEXT_LEFT, rect.top() + YPAD, rect.width() - TEXT_LEFT, half};
    QRect address_rect{rect.left() + TEXT_LEFT, rect.top() + YPAD + half, rect.width() - TEXT_LEFT, half};

    const QDateTime date{index.data(TransactionTableModel::DateTimeRole).toDateTime()};
    const QString address{index.data(Qt::DisplayRole).toString()};
    const CAmount amount{index.data(TransactionTableModel::NetAmountRole).toLongLong()};
    const bool confirmed{index.data(TransactionTableModel::ConfirmedFlagRole).toBool()};
    const bool watch_only{index.data(TransactionTableModel::WatchOnlyFlagRole).toBool()};

    const QVariant foreground{index.data(Qt::ForegroundRole)};
    // A model that supplies no brush for this row leaves the variant unconvertible, and the
    // palette's text colour is used instead.
    const QColor address_colour{foreground.canConvert<QBrush>() ? qvariant_cast<QBrush>(foreground).color()
                                                                 : option.palette.color(QPalette::Text)};
    if (watch_only) {
        QIcon watch_icon{qvariant_cast<QIcon>(index.data(TransactionTableModel::WatchOnlyIconRole))};
        if (m_platform_style) watch_icon = m_platform_style->MonochromeIcon(watch_icon);
        watch_icon.paint(painter, QRect{address_rect.left(), address_rect.top(), WATCH_ICON_WIDTH, half});
        // Moving the left edge by 16 + 5 = 21 pixels makes room for the watch-only icon. The right
        // edge stays put, so the address gets 21 pixels less and cannot run past the row.
        address_rect.setLeft(address_rect.left() + WATCH_ICON_WIDTH + WATCH_ICON_GAP);
    }
    painter->setPen(address_colour);
    painter->drawText(address_rect, Qt::AlignLeft | Qt::AlignVCenter, address);

    QColor amount_colour{option.palette.color(QPalette::Text)};
    // The sign is tested first, so an unconfirmed outgoing amount is red, not grey. It still gets
    // the square brackets below, which depend on confirmation alone.
    if (amount < 0) {
        amount_colour = COLOR_NEGATIVE;
    } else if (!confirmed) {
        amount_colour = COLOR_UNCONFIRMED;
    }
    painter->setPen(amount_colour);
    const QFont remembered{painter->font()};
    QString amount_text{VessaroUnits::formatAmountWithUnit(unit, amount, true, VessaroUnits::GROUP_OVER_THREE)};
    if (!confirmed) amount_text = "[" + amount_text + "]";
    // The index passed in belongs to the address column, so the amount's font has to be fetched
    // from the amount cell of the same row.
    const QModelIndex amount_index{index.sibling(index.row(), TransactionTableModel::AmountColumn)};
    const QVariant font{amount_index.data(Qt::FontRole)};
    if (font.canConvert<QFont>()) painter->setFont(qvariant_cast<QFont>(font));
    QRect amount_bounds;
    painter->drawText(amount_rect, Qt::AlignRight | Qt::AlignVCenter, amount_text, &amount_bounds);
    // The date shares the amount's rectangle but must not inherit its font or colour, so both are
    // reset before it is drawn.
    painter->setFont(remembered);
    painter->setPen(option.palette.color(QPalette::Text));
    QRect date_bounds;
    painter->drawText(amount_rect, Qt::AlignLeft | Qt::AlignVCenter, GUIUtil::FormatDateTime(date), &date_bounds);

    // Date and amount sit at opposite ends of one line, and the extra 40 percent of the date's
    // width keeps a gap between them. A date of 100 pixels and an amount of 120 give 140 + 120 =
    // 260, which sizeHint turns into 62 + 260 = 322.
    const int minimum_width{static_cast<int>(1.4 * date_bounds.width() + amount_bounds.width())};
    const auto found{m_minimum_width.constFind(index.row())};
    // The signal goes out only for a first or changed measurement. Emitting it on every paint
    // would loop, since the new layout causes another paint. The widths are keyed by row number,
    // so a row that now shows another transaction is corrected when it is next painted.
    if (found == m_minimum_width.constEnd() || *found != minimum_width) {
        m_minimum_width[index.row()] = minimum_width;
        Q_EMIT width_changed(index);
    }
    painter->restore();
}

// A row that has not been painted yet has no stored width and reports just 62 by 54 pixels; its
// first paint then triggers a new layout.
QSize TxViewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    return {TEXT_LEFT + m_minimum_width.value(index.row(), 0), DECORATION_SIZE};
}

// The delegate is a child of the page and is deleted by Qt. The form is a plain object with no
// parent, so the destructor has to delete it.
OverviewPage::OverviewPage(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_form(new Ui_OverviewPage), m_platform_style(platform_style),
      m_delegate(new TxViewDelegate(platform_style, this))
{
    m_form->setupUi(this);
    // The platform style may be null; the icon is then loaded as it is, without recolouring.
    const QIcon warning{m_platform_style ? m_platform_style->MonochromeIconFromFile(":/icons/warning")
                                         : QIcon{":/icons/warning"}};
    m_form->labelWalletStatus->setIcon(warning);
    m_form->labelTransactionsStatus->setIcon(warning);
    // The view does not take ownership of the delegate, and the page keeps the pointer so that
    // updateDisplayUnit can change its unit.
    m_form->listTransactions->setItemDelegate(m_delegate);
    m_form->listTransactions->setIconSize({DECORATION_SIZE, DECORATION_SIZE});
    // Five rows of 54 pixels need 270, so a height of 280 shows them all with the scroll bars
    // turned off.
    m_form->listTransactions->setMinimumHeight(280);
    m_form->listTransactions->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(m_form->listTransactions, &QListView::clicked, this, &OverviewPage::handleTransactionClicked);
    // The warnings start out visible and stay so until a caller reports through
    // setOutOfSyncWarningVisible that the data is current.
    setOutOfSyncWarningVisible(true);
    connect(m_form->labelWalletStatus, &QPushButton::clicked, this, &OverviewPage::outOfSyncWarningClicked);
    connect(m_form->labelTransactionsStatus, &QPushButton::clicked, this, &OverviewPage::outOfSyncWarningClicked);
}

// Deleting the form frees only the struct of pointers; the widgets go later with the QWidget base.
// The proxy was created without a parent, so it is deleted here, and deleting null is harmless if
// no wallet was ever set.
OverviewPage::~OverviewPage()
{
    delete m_form;
    delete m_filter;
}

void OverviewPage::changeEvent(QEvent* event)
{
    // The styled icons are rebuilt when the palette changes, for example on a switch to a dark
    // theme. Without a platform style the icon from the constructor stays in place.
    if (event->type() == QEvent::PaletteChange && m_platform_style) {
        const QIcon warning{m_platform_style->MonochromeIconFromFile(":/icons/warning")};
        m_form->labelWalletStatus->setIcon(warning);
        m_form->labelTransactionsStatus->setIcon(warning);
    }
    QWidget::changeEvent(event);
}

void OverviewPage::handleTransactionClicked(const QModelIndex& index)
{
    // The clicked index belongs to the sorted and filtered proxy. Listeners get the matching index
    // of the source transaction model, whose row number can differ.
    if (m_filter) Q_EMIT transactionClicked(m_filter->mapToSource(index));
}

void OverviewPage::setPrivacy(bool privacy)
{
    // The flag must be set before setBalance runs below, because the formatting there reads it.
    m_privacy = privacy;
    if (m_client_model && m_client_model->optionsModel()) {
        m_client_model->optionsModel()->applyOption(OptionsModel::MaskValues, privacy);
    }
    // A cached trusted balance of -1 is taken to mean that there is nothing to show yet, so the
    // labels are left alone.
    if (m_wallet_model && m_wallet_model->cachedBalance().trusted_balance != -1) {
        setBalance(m_wallet_model->cachedBalance());
    }
    // The delegate formats amounts without looking at the privacy flag, so the whole list is
    // hidden instead of being masked row by row.
    m_form->listTransactions->setVisible(!m_privacy);
    const QString tip{m_privacy ? tr("Privacy mode activated for the Overview tab. To unmask the values, uncheck "
                                     "Settings->Mask values.")
                                : QString{}};
    setStatusTip(tip);
    // A status tip normally appears on hover. Sending the event at once shows the message right
    // away, and the empty tip clears it when privacy is turned off.
    QStatusTipEvent event{tip};
    QApplication::sendEvent(this, &event);
}

// Formats all amounts in the current unit, masked if privacy is on. Each total is the sum of its
// trusted, pending and immature parts: 5, 2 and 1 give 8.
void OverviewPage::setBalance(const interfaces::WalletBalances& balances)
{
    if (!m_wallet_model) return;
    const VessaroUnit unit{AmountDisplayOf(m_wallet_model->optionsModel()).first};
    const auto text{[&](CAmount amount) {
        return VessaroUnits::formatAmountWithPrivacy(unit, amount, VessaroUnits::GROUP_OVER_THREE, m_privacy);
    }};
    interfaces::Wallet& wallet{m_wallet_model->wallet()};
    const bool keys_disabled{wallet.hasPrivateKeysDisabled()};
    // A legacy wallet without private keys has its watch-only amounts put in the main column, as
    // the watch-only column is hidden for it. Other wallets show their own amounts there, and only
    // legacy ones also fill the watch-only column.
    if (wallet.isLegacyWallet() && keys_disabled) {
        m_form->labelBalance->setText(text(balances.watch_trusted_balance));
        m_form->labelUnconfirmed->setText(text(balances.watch_pending_balance));
        m_form->labelImmature->setText(text(balances.watch_immature_balance));
        m_form->labelTotal->setText(text(balances.watch_trusted_balance + balances.watch_pending_balance +
                                         balances.watch_immature_balance));
    } else {
        m_form->labelBalance->setText(text(balances.trusted_balance));
        m_form->labelUnconfirmed->setText(text(balances.pending_balance));
        m_form->labelImmature->setText(text(balances.immature_balance));
        m_form->labelTotal->setText(text(balances.trusted_balance + balances.pending_balance + balances.immature_balance));
        if (wallet.isLegacyWallet()) {
            m_form->labelWatchAvailable->setText(text(balances.watch_trusted_balance));
            m_form->labelWatchPending->setText(text(balances.watch_pending_balance));
            m_form->labelWatchImmature->setText(text(balances.watch_immature_balance));
            m_form->labelWatchTotal->setText(text(balances.watch_trusted_balance + balances.watch_pending_balance +
                                                  balances.watch_immature_balance));
        }
    }
    // The immature row appears if either column has such an amount, so a watch-only amount keeps
    // its caption and the main column may then show zero beside it.
    const bool show_immature{balances.immature_balance != 0 || balances.watch_immature_balance != 0};
    m_form->labelImmature->setVisible(show_immature);
    m_form->labelImmatureText->setVisible(show_immature);
    m_form->labelWatchImmature->setVisible(balances.watch_immature_balance != 0 && !keys_disabled);
}

void OverviewPage::updateWatchOnlyLabels(bool showWatchOnly)
{
    m_form->labelSpendable->setVisible(showWatchOnly);
    m_form->labelWatchonly->setVisible(showWatchOnly);
    m_form->lineWatchBalance->setVisible(showWatchOnly);
    m_form->labelWatchAvailable->setVisible(showWatchOnly);
    m_form->labelWatchPending->setVisible(showWatchOnly);
    m_form->labelWatchTotal->setVisible(showWatchOnly);
    // This label is hidden here but not shown again, because setBalance decides that from the
    // amount.
    if (!showWatchOnly) m_form->labelWatchImmature->hide();
}

void OverviewPage::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (client_model && client_model->optionsModel()) {
        connect(client_model->optionsModel(), &OptionsModel::fontForMoneyChanged, this, &OverviewPage::setMonospacedFont);
        // Applies the font once now, as the signal fires only on later changes. The argument is
        // ignored: the slot reads the font from the options.
        setMonospacedFont(QFont{});
    }
}

void OverviewPage::setWalletModel(WalletModel* wallet_model)
{
    // This must be stored first, since setBalance and updateDisplayUnit return early while it is
    // null.
    m_wallet_model = wallet_model;
    if (wallet_model && wallet_model->optionsModel()) {
        // A new wallet model gets a fresh proxy. Deleting the old one also ends its signal
        // connections and detaches it from the list.
        delete m_filter;
        m_filter = new TransactionFilterProxy();
        m_filter->setSourceModel(wallet_model->transactionTableModel());
        m_filter->setDynamicSortFilter(true);
        m_filter->setSortRole(Qt::EditRole);
        m_filter->setShowConflicted(false);
        // Newest first, so the rows that LimitTransactionRows keeps are the latest transactions.
        m_filter->sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
        m_form->listTransactions->setModel(m_filter);
        // The delegate therefore receives address cells, and the display text it reads is the
        // address.
        m_form->listTransactions->setModelColumn(TransactionTableModel::AddressColumn);
        connect(m_filter, &QAbstractItemModel::rowsInserted, this, &OverviewPage::LimitTransactionRows);
        connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &OverviewPage::LimitTransactionRows);
        connect(m_filter, &QAbstractItemModel::rowsMoved, this, &OverviewPage::LimitTransactionRows);
        // Must follow setModel, because the method does nothing while the list shows a different
        // model.
        LimitTransactionRows();
        setBalance(wallet_model->cachedBalance());
        connect(wallet_model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);
        connect(wallet_model->optionsModel(), &OptionsModel::displayUnitChanged, this, &OverviewPage::updateDisplayUnit);
        interfaces::Wallet& wallet{wallet_model->wallet()};
        // The watch-only column needs both watch-only scripts and private keys; without keys there
        // is no second set of amounts to set apart.
        updateWatchOnlyLabels(wallet.hasWatchOnlyScripts() && !wallet.hasPrivateKeysDisabled());
        connect(wallet_model, &WalletModel::notifyWatchonlyChanged, this, [this](bool have_watch_only) {
            updateWatchOnlyLabels(have_watch_only && !m_wallet_model->wallet().hasPrivateKeysDisabled());
        });
    }
    updateDisplayUnit();
}

// Goes over all rows again after each change, because rows shift across the limit. When a
// transaction arrives at row 0, the old row 4 becomes row 5 and must be hidden; when one is
// removed, the old row 5 moves up to 4 and must reappear.
void OverviewPage::LimitTransactionRows()
{
    if (!m_filter || m_form->listTransactions->model() != m_filter) return;
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        m_form->listTransactions->setRowHidden(row, row >= NUM_ITEMS);
    }
}

void OverviewPage::updateDisplayUnit()
{
    if (!m_wallet_model || !m_wallet_model->optionsModel()) return;
    if (m_wallet_model->cachedBalance().trusted_balance != -1) setBalance(m_wallet_model->cachedBalance());
    // The delegate keeps its own copy of the unit because paint has no access to the options.
    m_delegate->unit = m_wallet_model->optionsModel()->getDisplayUnit();
    m_form->listTransactions->update();
}

void OverviewPage::setMonospacedFont(const QFont&)
{
    if (!m_client_model || !m_client_model->optionsModel()) return;
    const OptionsModel& options{*m_client_model->optionsModel()};
    // The font is chosen for the current display unit and given to both amount columns, so their
    // digits match.
    const QFont font{options.moneyFontForUnit(options.getDisplayUnit())};
    for (QLabel* label : {m_form->labelBalance, m_form->labelUnconfirmed, m_form->labelImmature, m_form->labelTotal,
                          m_form->labelWatchAvailable, m_form->labelWatchPending, m_form->labelWatchImmature,
                          m_form->labelWatchTotal}) {
        label->setFont(font);
    }
}

void OverviewPage::setOutOfSyncWarningVisible(bool visible)
{
    m_form->labelWalletStatus->setVisible(visible);
    m_form->labelTransactionsStatus->setVisible(visible);
}
