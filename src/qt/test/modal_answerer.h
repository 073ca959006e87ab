// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_MODAL_ANSWERER_H
#define VESSARO_QT_TEST_MODAL_ANSWERER_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QDialog;

/**
 * Answers every modal box as soon as it appears while the object lives, so that a test that opens
 * one never waits for a person: a message box gets the given button (its default button when
 * none is given), any other modal dialog is rejected unless `on_dialog` is set. The texts of the
 * boxes are kept.
 */
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    explicit ModalAnswerer(int button = 0);

    /** The texts of the message boxes answered so far, in order. */
    const QStringList& texts() const { return m_texts; }
    /** Their window titles, in the same order. */
    const QStringList& titles() const { return m_titles; }
    /** Their informative texts (empty when a box has none), in the same order. */
    const QStringList& informativeTexts() const { return m_informative; }
    /** The standard buttons each of them offered, and its default one, in the same order. */
    const QList<int>& buttons() const { return m_buttons; }
    const QList<int>& defaultButtons() const { return m_default_buttons; }
    /** For each of them, whether its text was shown as it stands rather than as markup. */
    const QList<bool>& shownAsPlainText() const { return m_plain; }

    /** When set, answers the modal dialogs that are not message boxes instead of the rejection;
     *  it is called again on every turn of the event loop while the dialog stays open. */
    std::function<void(QDialog*)> on_dialog;

private:
    void answer();

    int m_button;
    QTimer m_timer;
    QStringList m_texts;
    QStringList m_titles;
    QStringList m_informative;
    QList<int> m_buttons;
    QList<int> m_default_buttons;
    QList<bool> m_plain;
};

#endif // VESSARO_QT_TEST_MODAL_ANSWERER_H
