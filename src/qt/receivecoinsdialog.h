// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_RECEIVECOINSDIALOG_H
#define VESSARO_QT_RECEIVECOINSDIALOG_H

#include <outputtype.h>

#include <QDialog>
#include <QModelIndexList>

class PlatformStyle;
class QAction;
class QComboBox;
class QItemSelection;
class QLineEdit;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class Ui_ReceiveCoinsDialog;
class VessaroAmountField;
class WalletModel;
namespace GUIUtil {
class TableViewLastColumnResizingFixer;
} // namespace GUIUtil

/**
 * The wallet page on which the user asks to be paid: a request form that makes a new receiving
 * address, stores the request and shows it, over the table of stored requests (newest first).
 */
class ReceiveCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int DATE_COLUMN_WIDTH{130};
    static constexpr int LABEL_COLUMN_WIDTH{120};
    static constexpr int AMOUNT_MINIMUM_COLUMN_WIDTH{180};

    ReceiveCoinsDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~ReceiveCoinsDialog() override;

    void setModel(WalletModel* model);

    // For tests.
    QLineEdit* labelEdit() const { return m_req_label; }
    VessaroAmountField* amountField() const { return m_req_amount; }
    QLineEdit* messageEdit() const { return m_req_message; }
    QComboBox* addressTypeBox() const { return m_address_type; }
    QPushButton* receiveButton() const { return m_receive_button; }
    QPushButton* showButton() const { return m_show_button; }
    QPushButton* removeButton() const { return m_remove_button; }
    QTableView* requestsView() const { return m_view; }
    Ui_ReceiveCoinsDialog* form() const { return m_ui; }
    QMenu* contextMenu() const { return m_context_menu; }
    //! Enables the menu's entries for the current selection; false when nothing is selected.
    bool prepareMenu();

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;

    void on_receiveButton_clicked();
    void on_showRequestButton_clicked();
    void on_removeRequestButton_clicked();
    void on_recentRequestsView_doubleClicked(const QModelIndex& index);
    void recentRequestsView_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void updateDisplayUnit();
    void updateFontForMoney();
    void showMenu(const QPoint& point);
    void copyURI();
    void copyAddress();
    void copyLabel();
    void copyMessage();
    void copyAmount();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QModelIndexList selectedSourceRows() const;
    void openRequestDialog(const QModelIndex& index);
    void copyColumnToClipboard(int column);
    void addAddressType(OutputType type);

    Ui_ReceiveCoinsDialog* const m_ui;
    QLineEdit* m_req_label;
    VessaroAmountField* m_req_amount;
    QLineEdit* m_req_message;
    QComboBox* m_address_type;
    QPushButton* m_receive_button;
    QPushButton* m_clear_button;
    QTableView* m_view;
    QPushButton* m_show_button;
    QPushButton* m_remove_button;
    GUIUtil::TableViewLastColumnResizingFixer* m_column_resizing_fixer{nullptr};
    QSortFilterProxyModel* m_proxy;
    WalletModel* m_model{nullptr};
    QMenu* m_context_menu;
    QAction* m_copy_label_action;
    QAction* m_copy_message_action;
    QAction* m_copy_amount_action;
    const PlatformStyle* const m_platform_style;
};

#endif // VESSARO_QT_RECEIVECOINSDIALOG_H
