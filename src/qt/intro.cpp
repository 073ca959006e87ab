// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/intro.h>

#include <chainparams.h>
#include <common/args.h>
#include <node/interface_ui.h>
#include <qt/guiutil.h>
#include <qt/threadhandoffs.h>
#include <uint256.h>
#include <util/fs.h>
#include <util/fs_helpers.h>
#include <util/translation.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace {
constexpr const char* PRODUCT_NAME{"Vessaro Tolvy Zund"};
constexpr uint64_t GB_BYTES{1000000000};
constexpr int64_t DEFAULT_PRUNE_TARGET_MIB{1907};
constexpr int64_t MIN_PRUNE_TARGET_MIB{550};
//! One day of blocks.
constexpr int64_t DAY_BYTES{324000000};
//! Space beyond the estimate below which pruning is chosen for the user.
constexpr uint64_t PRUNE_MARGIN_GB{10};

QLabel* WrappedLabel(const QString& text, const char* name)
{
    auto* label{new QLabel(text)};
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}
} // namespace

FreespaceChecker::Result FreespaceChecker::Check(const QString& path_text)
{
    namespace sfs = std::filesystem;
    const fs::path path{GUIUtil::PathFromQString(path_text)};
    Result result{STATUS_OK, tr("A new data directory will be created."), 0};
    std::error_code ec;
    // The nearest existing ancestor; an error while testing one (no permission, say) is reported
    // like the other errors of the check instead of escaping the thread.
    sfs::path ancestor{path};
    while (ancestor.has_parent_path() && !sfs::exists(ancestor, ec)) {
        if (ec) break;
        const sfs::path parent{ancestor.parent_path()};
        if (parent == ancestor) break;
        ancestor = parent;
    }
    if (ec) {
        result.status = STATUS_ERROR;
        result.message = tr("Cannot create data directory here.");
        return result;
    }
    const sfs::space_info space{sfs::space(ancestor, ec)};
    if (ec) {
        result.status = STATUS_ERROR;
        result.message = tr("Cannot create data directory here.");
        return result;
    }
    result.available = space.available;
    const bool exists{sfs::exists(path, ec)};
    if (!ec && exists) {
        const bool is_dir{sfs::is_directory(path, ec)};
        if (!ec && is_dir) {
            result.message = tr("Directory already exists. Add %1 if you intend to create a new directory here.")
                                 .arg("<code>" + QDir::toNativeSeparators("/") + tr("name") + "</code>");
        } else if (!ec) {
            result.status = STATUS_ERROR;
            result.message = tr("Path already exists, and is not a directory.");
        }
    }
    if (ec) {
        result.status = STATUS_ERROR;
        result.message = tr("Cannot create data directory here.");
    }
    return result;
}

void FreespaceChecker::check()
{
    const Result result{Check(m_intro->takeQueuedPath())};
    Q_EMIT reply(result.status, result.message, result.available);
}

Intro::Intro(QWidget* parent, int64_t chain_size_gb, int64_t chain_state_size_gb)
    : QDialog{parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint},
      chainSizeGB{chain_size_gb}, chainStateSizeGB{chain_state_size_gb}
{
    const int64_t prune_option{g_process_args.GetIntOption("-prune", 0)};
    pruneTargetMiB = prune_option > 1 ? prune_option : DEFAULT_PRUNE_TARGET_MIB;

    setObjectName("Intro");
    setWindowTitle(tr("Welcome"));
    resize(674, 447);
    auto* layout{new QVBoxLayout(this)};
    layout->setObjectName("verticalLayout");
    auto* welcome{WrappedLabel(tr("Welcome to %1.").arg(PRODUCT_NAME), "welcomeLabel")};
    welcome->setStyleSheet("QLabel { font-style:italic; }");
    layout->addWidget(welcome);
    layout->addSpacing(15);
    layout->addWidget(WrappedLabel(tr("As this is the first time the program is launched, you can choose where %1 will store its data.").arg(PRODUCT_NAME),
                                   "storageLabel"));
    m_size_warning = WrappedLabel(QString(), "sizeWarningLabel");
    layout->addWidget(m_size_warning);
    m_data_dir_default = new QRadioButton(tr("Use the default data directory"));
    m_data_dir_default->setObjectName("dataDirDefault");
    m_data_dir_custom = new QRadioButton(tr("Use a custom data directory:"));
    m_data_dir_custom->setObjectName("dataDirCustom");
    layout->addWidget(m_data_dir_default);
    layout->addWidget(m_data_dir_custom);
    auto* indent{new QHBoxLayout};
    indent->setObjectName("horizontalLayout");
    indent->addSpacing(60);
    auto* column{new QVBoxLayout};
    column->setObjectName("verticalLayout_2");
    auto* row{new QHBoxLayout};
    row->setObjectName("horizontalLayout_2");
    m_data_directory = new QLineEdit;
    m_data_directory->setObjectName("dataDirectory");
    m_ellipsis = new QPushButton(tr("…"));
    m_ellipsis->setObjectName("ellipsisButton");
    m_ellipsis->setMaximumWidth(30);
    m_ellipsis->setAutoDefault(false);
    row->addWidget(m_data_directory);
    row->addWidget(m_ellipsis);
    column->addLayout(row);
    m_free_space = WrappedLabel(QString(), "freeSpace");
    m_error_message = WrappedLabel(QString(), "errorMessage");
    m_error_message->setTextFormat(Qt::RichText);
    column->addWidget(m_free_space);
    column->addWidget(m_error_message);
    indent->addLayout(column);
    layout->addLayout(indent);
    layout->addWidget(WrappedLabel(tr("When you click OK, %1 will begin to download and process the full %4 block chain (%2 GB) starting "
                                      "with the earliest transactions in %3 when %4 initially launched.")
                                       .arg(PRODUCT_NAME)
                                       .arg(chainSizeGB)
                                       .arg(2009)
                                       .arg(tr("Vessaro")),
                                   "lblExplanation1"));
    layout->addWidget(WrappedLabel(tr("This initial synchronisation is very demanding, and may expose hardware problems with your computer "
                                      "that had previously gone unnoticed. Each time you run %1, it will continue downloading where it left off.")
                                       .arg(PRODUCT_NAME),
                                   "lblExplanation2"));
    layout->addWidget(WrappedLabel(tr("If you choose to limit block chain storage (pruning), the historical data must still be downloaded "
                                      "and processed, but will be deleted afterward to keep your disk usage low."),
                                   "lblExplanation3"));
    auto* prune_row{new QHBoxLayout};
    prune_row->setObjectName("pruneOptLayout");
    m_prune = new QCheckBox(tr("Limit block chain storage to"));
    m_prune->setObjectName("prune");
    m_prune->setToolTip(tr("Reverting this setting requires re-downloading the entire blockchain. It is faster to download the full "
                           "chain first and prune it later. Disables some advanced features."));
    m_prune_mib = new QSpinBox;
    m_prune_mib->setObjectName("pruneMiB");
    m_prune_mib->setSuffix(" MiB");
    m_prune_suffix = new QLabel;
    m_prune_suffix->setObjectName("lblPruneSuffix");
    m_prune_suffix->setBuddy(m_prune_mib);
    prune_row->addWidget(m_prune);
    prune_row->addWidget(m_prune_mib);
    prune_row->addWidget(m_prune_suffix);
    prune_row->addStretch();
    layout->addLayout(prune_row);

    m_group_assume_valid = new QWidget;
    m_group_assume_valid->setObjectName("groupAssumeValid");
    auto* assume_layout{new QVBoxLayout(m_group_assume_valid)};
    assume_layout->setObjectName("vboxLayout");
    assume_layout->setContentsMargins(0, 0, 0, 0);
    assume_layout->addWidget(WrappedLabel(tr("The initial synchronisation process can go faster if you skip verification of older "
                                             "transactions. This does, however, require trusting that the \"assumed valid\" blockchain "
                                             "below is in fact valid. Uncheck this if you want to fully validate the entire blockchain history."),
                                             "lblExplanationAssumeValid"));
    m_assume_valid = new QCheckBox(tr("Skip validation of the transactions until after block:"));
    m_assume_valid->setObjectName("assumevalid");
    m_assume_valid->setChecked(true);
    m_assume_valid->setToolTip(tr("Reverting this setting will slow down initial synchronisation due to validating old transactions"));
    auto* assume_row{new QHBoxLayout};
    assume_row->setObjectName("layoutAssumeValid");
    assume_row->addWidget(m_assume_valid);
    assume_layout->addLayout(assume_row);
    m_assume_valid_block = new QLineEdit;
    m_assume_valid_block->setObjectName("assumevalidBlock");
    m_assume_valid_block->setMaxLength(64);
    auto* block_row{new QHBoxLayout};
    block_row->setObjectName("layoutAssumeValidBlock");
    block_row->addWidget(m_assume_valid_block);
    assume_layout->addLayout(block_row);
    layout->addWidget(m_group_assume_valid);
    layout->addStretch();
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_buttons->setObjectName("buttonBox");
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_data_directory, &QLineEdit::textChanged, this, &Intro::on_dataDirectory_textChanged);
    connect(m_ellipsis, &QPushButton::clicked, this, &Intro::on_ellipsisButton_clicked);
    connect(m_data_dir_default, &QRadioButton::clicked, this, &Intro::on_dataDirDefault_clicked);
    connect(m_data_dir_custom, &QRadioButton::clicked, this, &Intro::on_dataDirCustom_clicked);

    m_prune_mib->setRange(MIN_PRUNE_TARGET_MIB, std::numeric_limits<int>::max());
    if (g_process_args.IsOptionSet("-prune")) {
        pruneBoxUntouched = false;
        if (prune_option == 0) {
            m_prune->setChecked(false);
        } else if (prune_option == 1) {
            m_prune->setTristate(true);
            m_prune->setCheckState(Qt::PartiallyChecked);
        } else {
            m_prune->setChecked(true);
        }
    }
    m_prune_mib->setValue(static_cast<int>(std::min<int64_t>(pruneTargetMiB, std::numeric_limits<int>::max())));
    m_prune_mib->setToolTip(m_prune->toolTip());
    m_prune_suffix->setToolTip(m_prune->toolTip());
    refreshStorageText(m_prune->checkState() == Qt::Checked);
    connect(m_prune, &QCheckBox::stateChanged, this, [this](int state) {
        pruneBoxUntouched = false;
        refreshStorageText(state == Qt::Checked);
        refreshFreeSpaceText();
    });
    connect(m_prune_mib, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
        pruneTargetMiB = value;
        refreshStorageText(m_prune->checkState() == Qt::Checked);
        refreshFreeSpaceText();
    });

    bool assume_from_option{false};
    if (g_process_args.IsOptionSet("-assumevalid")) {
        const std::string text{g_process_args.GetStringOption("-assumevalid", "")};
        const auto hash{ParsePaddedHexHash(text)};
        if (hash && !hash->IsNull()) {
            m_assume_valid->setChecked(true);
            m_assume_valid_block->setText(QString::fromStdString(text));
            assume_from_option = true;
        } else {
            m_assume_valid->setChecked(false);
        }
    }
    if (!assume_from_option) {
        const uint256 default_hash{MakeChainParams(g_process_args, g_process_args.GetChainKind())->GetConsensus().hashAssumeValid};
        if (default_hash.IsNull()) {
            m_group_assume_valid->setVisible(false);
        } else {
            m_assume_valid_block->setText(QString::fromStdString(default_hash.GetHex()));
            m_assume_valid_block->setReadOnly(true);
        }
    }
    m_assume_valid_block->setMinimumWidth(68 * QFontMetrics(m_assume_valid_block->font()).horizontalAdvance('4'));
    launchChecker();
}

Intro::~Intro()
{
    m_thread->quit();
    m_thread->wait();
    // What the thread did before it ended is seen from here on.
    ThreadHandoffs::Acquire();
}

QPushButton* Intro::okButton() const
{
    return m_buttons->button(QDialogButtonBox::Ok);
}

QString Intro::chosenDirectory() const
{
    return m_data_directory->text();
}

void Intro::presetDirectory(const QString& directory)
{
    m_data_directory->setText(directory);
    const bool is_default{directory == GUIUtil::DefaultDataDirText()};
    (is_default ? m_data_dir_default : m_data_dir_custom)->setChecked(true);
    m_data_directory->setEnabled(!is_default);
    m_ellipsis->setEnabled(!is_default);
}

int64_t Intro::pruneChoice() const
{
    switch (m_prune->checkState()) {
    case Qt::PartiallyChecked: return 1;
    case Qt::Checked: return pruneTargetMiB;
    case Qt::Unchecked: break;
    }
    return 0;
}

QString Intro::assumeValidText() const
{
    return m_assume_valid->isChecked() ? m_assume_valid_block->text() : QString("0");
}

void Intro::refreshStorageText(bool prune)
{
    neededGB = chainSizeGB + chainStateSizeGB;
    QString sentence{tr("At least %1 GB of data will be stored in this directory, and it will grow over time.")};
    if (prune) {
        const int64_t prune_gb{static_cast<int64_t>((static_cast<uint64_t>(pruneTargetMiB) * 1048576 + GB_BYTES - 1) / GB_BYTES)};
        if (chainSizeGB >= prune_gb) {
            neededGB = prune_gb + chainStateSizeGB;
            sentence = tr("Approximately %1 GB of data will be stored in this directory.");
        }
    }
    m_prune_mib->setEnabled(prune);
    const int days{static_cast<int>(static_cast<uint64_t>(pruneTargetMiB) * 1048576 / DAY_BYTES)};
    m_prune_suffix->setText(tr("(sufficient to restore backups %n day(s) old)", "", days));
    m_size_warning->setText(tr("%1 will download and store a copy of the Vessaro block chain.").arg(PRODUCT_NAME) + " " +
                            sentence.arg(neededGB) + " " + tr("The wallet will also be stored in this directory."));
    resize(sizeHint());
}

void Intro::refreshFreeSpaceText()
{
    const uint64_t free_gb{freeBytes / GB_BYTES};
    QString text{tr("%n GB of space available", "", static_cast<int>(free_gb))};
    if (freeBytes < static_cast<uint64_t>(neededGB) * GB_BYTES) {
        text += " " + tr("(of %n GB needed)", "", static_cast<int>(neededGB));
        m_free_space->setStyleSheet("QLabel { color: #800000 }");
    } else if (static_cast<int64_t>(free_gb) - neededGB <= 9) {
        text += " " + tr("(%n GB needed)", "", static_cast<int>(neededGB));
        m_free_space->setStyleSheet("QLabel { color: #999900 }");
    } else {
        m_free_space->setStyleSheet("");
    }
    m_free_space->setText(text + ".");
}

void Intro::setStatus(int status, const QString& message, quint64 bytes_available)
{
    if (status == FreespaceChecker::STATUS_ERROR) {
        m_error_message->setText(tr("Error") + ": " + message);
        m_error_message->setStyleSheet("QLabel { color: #800000 }");
        m_free_space->setText(QString());
    } else {
        m_error_message->setText(message);
        m_error_message->setStyleSheet("");
        freeBytes = bytes_available;
        if (m_prune->isEnabled() && pruneBoxUntouched) {
            m_prune->setChecked(freeBytes < (static_cast<uint64_t>(chainSizeGB + chainStateSizeGB) + PRUNE_MARGIN_GB) * GB_BYTES);
        }
        refreshFreeSpaceText();
    }
    okButton()->setEnabled(status != FreespaceChecker::STATUS_ERROR);
}

void Intro::on_dataDirectory_textChanged(const QString& text)
{
    okButton()->setEnabled(false);
    queueCheck(text);
}

void Intro::on_ellipsisButton_clicked()
{
    const QString dir{QDir::toNativeSeparators(
        QFileDialog::getExistingDirectory(nullptr, tr("Choose data directory"), m_data_directory->text(), QFileDialog::ShowDirsOnly))};
    if (!dir.isEmpty()) m_data_directory->setText(dir);
}

void Intro::on_dataDirDefault_clicked()
{
    presetDirectory(GUIUtil::DefaultDataDirText());
}

void Intro::on_dataDirCustom_clicked()
{
    m_data_directory->setEnabled(true);
    m_ellipsis->setEnabled(true);
}

void Intro::queueCheck(const QString& path)
{
    LOCK(queueMutex);
    queuedPath = path;
    if (!checkQueued) {
        checkQueued = true;
        Q_EMIT requestCheck();
    }
}

QString Intro::takeQueuedPath()
{
    LOCK(queueMutex);
    checkQueued = false;
    return queuedPath;
}

void Intro::launchChecker()
{
    m_thread = new QThread(this);
    auto* checker{new FreespaceChecker(this)};
    checker->moveToThread(m_thread);
    connect(checker, &FreespaceChecker::reply, this, &Intro::setStatus);
    // On the checker's own thread: what it raises is handled before it would unwind through the
    // toolkit's event dispatch.
    GUIUtil::GuardedConnect(this, &Intro::requestCheck, checker, &FreespaceChecker::check);
    connect(m_thread, &QThread::finished, checker, &QObject::deleteLater);
    m_thread->start();
}

bool Intro::runIfNeeded(std::unique_ptr<Intro>& dialog)
{
    dialog.reset();
    QSettings settings;
    if (!g_process_args.GetStringOption("-datadir", "").empty()) return true;
    QString directory{GUIUtil::DefaultDataDirText()};
    directory = settings.value("strDataDir", directory).toString();

    std::error_code ec;
    if (!std::filesystem::exists(GUIUtil::PathFromQString(directory), ec) || g_process_args.GetBoolOption("-choosedatadir", false) ||
        settings.value("fReset", false).toBool() || g_process_args.GetBoolOption("-resetguisettings", false)) {
        try {
            SelectChainParams(g_process_args.GetChainKind());
        } catch (const std::exception& e) {
            ReportInitError(Untranslated(e.what()));
            QMessageBox::critical(nullptr, PRODUCT_NAME, tr("Error: %1").arg(QString::fromStdString(e.what())));
            std::exit(EXIT_FAILURE);
        }
        const CChainParams& params{CurrentChainParams()};
        dialog = std::make_unique<Intro>(nullptr, static_cast<int64_t>(params.AssumedBlockchainSize()),
                                         static_cast<int64_t>(params.AssumedChainStateSize()));
        dialog->presetDirectory(directory);
        dialog->setWindowIcon(QIcon(":icons/vessaro"));
        while (true) {
            if (!dialog->exec()) return false;
            directory = dialog->chosenDirectory();
            try {
                if (EnsureDirectoryExists(GUIUtil::PathFromQString(directory))) {
                    (void)EnsureDirectoryExists(GUIUtil::PathFromQString(directory) / "wallets");
                }
                break;
            } catch (const std::filesystem::filesystem_error&) {
                QMessageBox::critical(nullptr, PRODUCT_NAME, tr("Error: Specified data directory \"%1\" cannot be created.").arg(directory));
            }
        }
        settings.setValue("strDataDir", directory);
        settings.setValue("fReset", false);
    }
    if (directory != GUIUtil::DefaultDataDirText()) {
        g_process_args.SoftSetOption("-datadir", PathToUtf8String(GUIUtil::PathFromQString(directory)));
    }
    return true;
}
