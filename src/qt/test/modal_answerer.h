// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_MODAL_ANSWERER_H
#define VESSARO_QT_TEST_MODAL_ANSWERER_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

/**
 * Answers every modal box as soon as it appears while the object lives, so that a test that opens
 * one never waits for a person: a message box gets the given button (its default button when
 * none is given), any other modal dialog is rejected. The texts of the boxes are kept.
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
    /** For each of them, whether its text was shown as it stands rather than as markup. */
    const QList<bool>& shownAsPlainText() const { return m_plain; }

private:
    void answer();

    int m_button;
    QTimer m_timer;
    QStringList m_texts;
    QStringList m_titles;
    QList<bool> m_plain;
};

#endif // VESSARO_QT_TEST_MODAL_ANSWERER_H
