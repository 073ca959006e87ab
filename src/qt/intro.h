// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_INTRO_H
#define VESSARO_QT_INTRO_H


#include <sync.h>

#include <QDialog>
#include <QObject>
#include <QString>
#include <QThread>

#include <cstdint>
#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

class Intro;

/** Checks on its own thread whether a path can hold the data directory and how much space is free. */
class FreespaceChecker : public QObject
{
    Q_OBJECT

public:
    enum Status { STATUS_OK = 0, STATUS_ERROR = 1 };

    explicit FreespaceChecker(Intro* intro) : m_intro{intro} {}

    struct Result {
        int status;
        QString message;
        uint64_t available;
    };
    //! The check of one path (no thread, no dialog).
    static Result Check(const QString& path);

public Q_SLOTS:
    void check();

Q_SIGNALS:
    void reply(int status, const QString& message, quint64 available);

private:
    Intro* m_intro;
};

/** The first-start dialog that chooses the data directory, pruning and the assumed-valid block. */
class Intro : public QDialog
{
    Q_OBJECT

public:
    Intro(QWidget* parent, int64_t chain_size_gb, int64_t chain_state_size_gb);
    ~Intro() override;

    QString chosenDirectory() const;
    void presetDirectory(const QString& directory);
    int64_t pruneChoice() const;
    QString assumeValidText() const;

    /** Shows the dialog when no usable data directory is known (or one is asked for), until a
     *  directory was created; false when the user cancelled. The dialog, when shown, is left in
     *  `dialog`. */
    static bool runIfNeeded(std::unique_ptr<Intro>& dialog);

    QString takeQueuedPath() EXCLUSIVE_LOCKS_REQUIRED(!queueMutex);

    // The widgets tests look at.
    QLabel* freeSpaceLabel() const { return m_free_space; }
    QLabel* errorLabel() const { return m_error_message; }
    QLabel* sizeWarningLabel() const { return m_size_warning; }
    QLabel* pruneSuffixLabel() const { return m_prune_suffix; }
    QCheckBox* pruneBox() const { return m_prune; }
    QSpinBox* pruneSpin() const { return m_prune_mib; }
    QCheckBox* assumeValidBox() const { return m_assume_valid; }
    QLineEdit* assumeValidEdit() const { return m_assume_valid_block; }
    QWidget* assumeValidGroup() const { return m_group_assume_valid; }
    QPushButton* okButton() const;

public Q_SLOTS:
    void setStatus(int status, const QString& message, quint64 bytes_available);

private Q_SLOTS:
    void on_dataDirectory_textChanged(const QString& text);
    void on_ellipsisButton_clicked();
    void on_dataDirDefault_clicked();
    void on_dataDirCustom_clicked();

Q_SIGNALS:
    void requestCheck();

private:
    void queueCheck(const QString& path);
    void launchChecker();
    void refreshStorageText(bool prune);
    void refreshFreeSpaceText();

    bool pruneBoxUntouched{true};
    QThread* m_thread{nullptr};
    // The program's own mutex, not a QMutex: ThreadSanitizer sees the hand-off between the dialog and
    // the checker's thread only through locks it can follow, and a contended QMutex waits inside Qt.
    Mutex queueMutex;
    bool checkQueued GUARDED_BY(queueMutex){false};
    QString queuedPath GUARDED_BY(queueMutex);
    int64_t chainSizeGB;
    int64_t chainStateSizeGB;
    int64_t neededGB{0};
    uint64_t freeBytes{0};
    int64_t pruneTargetMiB;

    QLabel* m_size_warning;
    QRadioButton* m_data_dir_default;
    QRadioButton* m_data_dir_custom;
    QLineEdit* m_data_directory;
    QPushButton* m_ellipsis;
    QLabel* m_free_space;
    QLabel* m_error_message;
    QCheckBox* m_prune;
    QSpinBox* m_prune_mib;
    QLabel* m_prune_suffix;
    QWidget* m_group_assume_valid;
    QCheckBox* m_assume_valid;
    QLineEdit* m_assume_valid_block;
    QDialogButtonBox* m_buttons;
};

#endif // VESSARO_QT_INTRO_H
