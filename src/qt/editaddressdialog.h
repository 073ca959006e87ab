// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_EDITADDRESSDIALOG_H
#define VESSARO_QT_EDITADDRESSDIALOG_H

#include <QDialog>
#include <QString>

class AddressTableModel;
class QDataWidgetMapper;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QValidatedLineEdit;

/** The fixed widgets of the edit address dialog. */
class Ui_EditAddressDialog
{
public:
    QVBoxLayout* verticalLayout;
    QFormLayout* formLayout;
    QLabel* label;
    QLineEdit* labelEdit;
    QLabel* label_2;
    QValidatedLineEdit* addressEdit;
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

/** Adds a sending address to the address book or changes an entry's label. */
class EditAddressDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        NewSending = 0,
        EditReceiving = 1,
        EditSending = 2,
    };

    EditAddressDialog(Mode mode, QWidget* parent = nullptr);
    ~EditAddressDialog() override;

    void setModel(AddressTableModel* model);
    void loadEntry(int row);
    void presetAddress(const QString& address);
    QString address() const { return m_address; }
    Ui_EditAddressDialog* form() const { return m_ui; }

public Q_SLOTS:
    void accept() override;

private:
    bool saveEntry();
    QString duplicateAddressWarning() const;

    Ui_EditAddressDialog* const m_ui;
    QDataWidgetMapper* m_mapper;
    const Mode m_mode;
    AddressTableModel* m_model{nullptr};
    QString m_address;
};

#endif // VESSARO_QT_EDITADDRESSDIALOG_H
