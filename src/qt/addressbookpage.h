// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_ADDRESSBOOKPAGE_H
#define VESSARO_QT_ADDRESSBOOKPAGE_H

#include <QDialog>
#include <QString>

class AddressBookSortFilterProxyModel;
class AddressTableModel;
class PlatformStyle;
class QHBoxLayout;
class QItemSelection;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPushButton;
class QTableView;
class QVBoxLayout;

/** The fixed widgets of the address book page. */
class Ui_AddressBookPage
{
public:
    QVBoxLayout* verticalLayout;
    QLabel* labelExplanation;
    QLineEdit* searchLineEdit;
    QTableView* tableView;
    QHBoxLayout* horizontalLayout;
    QPushButton* newAddress;
    QPushButton* copyAddress;
    QPushButton* deleteAddress;
    QPushButton* exportButton;
    QPushButton* closeButton;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

/** The sending or the receiving addresses of a wallet: a window to search, copy, edit, add,
 *  delete and export them, or a modal chooser that hands back the address of the chosen row. */
class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        Selection = 0,
        Editing = 1,
    };
    enum Tab {
        Sending = 0,
        Receiving = 1,
    };

    AddressBookPage(const PlatformStyle* platform_style, Mode mode, Tab tab, QWidget* parent = nullptr);
    ~AddressBookPage() override;

    void setModel(AddressTableModel* model);
    const QString& chosenAddress() const { return m_chosen_address; }
    Ui_AddressBookPage* form() const { return m_ui; }
    QMenu* contextMenu() const { return m_context_menu; }

public Q_SLOTS:
    void done(int retval) override;

private Q_SLOTS:
    void on_newAddress_clicked();
    void on_copyAddress_clicked();
    void on_deleteAddress_clicked();
    void on_exportButton_clicked();
    void onCopyLabelAction();
    void onEditAction();
    void selectionChanged();
    void contextualMenu(const QPoint& point);
    void selectNewAddress(const QModelIndex& parent, int begin, int end);

private:
    void updateWindowTitle();

    Ui_AddressBookPage* const m_ui;
    AddressTableModel* m_model{nullptr};
    const Mode m_mode;
    const Tab m_tab;
    QString m_chosen_address;
    AddressBookSortFilterProxyModel* m_proxy{nullptr};
    QMenu* m_context_menu{nullptr};
    QString m_address_to_select;
};

#endif // VESSARO_QT_ADDRESSBOOKPAGE_H
