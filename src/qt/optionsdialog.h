// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_OPTIONSDIALOG_H
#define VESSARO_QT_OPTIONSDIALOG_H

#include <qt/optionrows.h>

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class ClientModel;
class OptionsModel;
class QCheckBox;
class QComboBox;
class QDataWidgetMapper;
class QDoubleSpinBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QValueComboBox;
class Ui_OptionsDialog;
class VessaroAmountField;

/**
 * The options dialog: shows the rows of the options model, the GUI's own settings and the node's,
 * and writes them back on OK. The node's relay, memory-pool, spam-filter and mining policy is
 * edited on tabs built in code. Every opening starts from a fresh dialog filled from the model.
 */
class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    //! Held in an int: a caller's other values select nothing.
    enum StartPage : int {
        Main = 0,
        Network = 1,
    };

    OptionsDialog(QWidget* parent, bool enable_wallet);
    ~OptionsDialog() override;

    /** Used only for the data directory named by the reset question. */
    void setClientModel(ClientModel* client_model);
    /** Fills every widget from the model and wires the restart notices. Called once. */
    void setModel(OptionsModel* model);
    void setCurrentTab(OptionsDialog::StartPage tab);

    const Ui_OptionsDialog& form() const { return *m_ui; }

public Q_SLOTS:
    void updateThemeColors();

private Q_SLOTS:
    void setOkButtonState(bool fState);
    void on_resetButton_clicked();
    void on_openVessaroConfButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_showTrayIcon_stateChanged(int state);

public Q_SLOTS:
    void togglePruneWarning(bool enabled);
    void showRestartWarning(bool fPersistent = false);
    void clearStatusLabel();
    void updateProxyValidationState();
    void updateDefaultProxyNets();
    void checkLineEdit();
    void incrementalrelayfee_changed();
    void blockmaxsize_changed(int);
    void blockmaxsize_increase(int);
    void blockmaxweight_changed(int);

Q_SIGNALS:
    void quitOnReset();

protected:
    void changeEvent(QEvent* e) override;

private:
    class SubmitDelegate;

    void bindOptionWidgets();
    //! The policy widgets the mapper binds, with their rows.
    std::vector<std::pair<QWidget*, int>> policyMappings() const;
    void loadUnmappedRows();
    /** Writes the rows OK takes by hand; the rows that could not be stored are added to `failed`. */
    void writeUnmappedRows(QList<int>& failed);
    void connectRestartWarnings();
    void populateFontChooser(QComboBox* chooser, QLabel* preview);
    QColor warningColor(const QWidget* widget) const;
    QString optionName(int row) const;

    // The policy widgets built in code.
    void buildPolicyWidgets();
    void buildNetworkRows();
    void buildMempoolTab();
    void buildSpamFilteringTab();
    void buildMiningTab();
    void insertTab(QWidget* page, const QString& title);
    void loadPolicyWidgets();
    void writePolicyWidgets(QList<int>& failed);
    void poolSizeEdited();
    void descendantSizeEdited();
    void updateDustDynamicEnabled(bool enabled);
    void rejectUnknownScriptsToggled(bool enabled);

    std::unique_ptr<Ui_OptionsDialog> m_ui;
    ClientModel* m_client_model{nullptr};
    OptionsModel* m_model{nullptr};
    QDataWidgetMapper* m_mapper{nullptr};
    SubmitDelegate* m_delegate{nullptr};
    OptionRowBuilder m_rows{nullptr};
    bool m_wallet_enabled;

    QCheckBox* m_wallet_rbf{nullptr};
    QCheckBox* m_map_port_upnp{nullptr};
    QSpinBox* m_extra_txn{nullptr};
    QDoubleSpinBox* m_extra_txn_size{nullptr};

    QValueComboBox* m_mempool_replacement{nullptr};
    VessaroAmountField* m_incremental_relay_fee{nullptr};
    QCheckBox* m_reject_spk_reuse{nullptr};
    QValueComboBox* m_mempool_truc{nullptr};
    QSpinBox* m_max_orphan_tx{nullptr};
    QSpinBox* m_max_mempool{nullptr};
    QSpinBox* m_mempool_expiry{nullptr};

    QCheckBox* m_reject_unknown_scripts{nullptr};
    QCheckBox* m_reject_unknown_witness{nullptr};
    QCheckBox* m_reject_parasites{nullptr};
    QCheckBox* m_reject_tokens{nullptr};
    QCheckBox* m_subdust_fee_penalty{nullptr};
    VessaroAmountField* m_min_relay_fee{nullptr};
    VessaroAmountField* m_min_relay_coin_blocks{nullptr};
    QSpinBox* m_min_relay_maturity{nullptr};
    QSpinBox* m_bytes_per_sigop{nullptr};
    QSpinBox* m_bytes_per_sigop_strict{nullptr};
    QSpinBox* m_limit_ancestor_count{nullptr};
    QSpinBox* m_limit_ancestor_size{nullptr};
    QSpinBox* m_limit_descendant_count{nullptr};
    QSpinBox* m_limit_descendant_size{nullptr};
    QCheckBox* m_reject_bare_pubkey{nullptr};
    QCheckBox* m_reject_bare_multisig{nullptr};
    QValueComboBox* m_permit_ephemeral{nullptr};
    QCheckBox* m_reject_bare_anchor{nullptr};
    QSpinBox* m_max_script_size{nullptr};
    QSpinBox* m_max_tx_legacy_sigops{nullptr};
    QSpinBox* m_datacarrier_size{nullptr};
    QDoubleSpinBox* m_datacarrier_cost{nullptr};
    QCheckBox* m_reject_nonstd_datacarrier{nullptr};
    VessaroAmountField* m_dust_relay_fee{nullptr};
    QCheckBox* m_reject_bare_datacarrier{nullptr};
    QCheckBox* m_dust_dynamic{nullptr};
    QDoubleSpinBox* m_dust_dynamic_multiplier{nullptr};
    QRadioButton* m_dust_dynamic_target{nullptr};
    QSpinBox* m_dust_dynamic_target_blocks{nullptr};
    QRadioButton* m_dust_dynamic_mempool{nullptr};
    QSpinBox* m_dust_dynamic_mempool_kvb{nullptr};

    VessaroAmountField* m_block_min_tx_fee{nullptr};
    QSpinBox* m_block_max_size{nullptr};
    QSpinBox* m_block_priority_size{nullptr};
    QSpinBox* m_block_max_weight{nullptr};
};

#endif // VESSARO_QT_OPTIONSDIALOG_H
