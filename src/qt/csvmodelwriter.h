// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_CSVMODELWRITER_H
#define VESSARO_QT_CSVMODELWRITER_H

#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemModel;
class QTextStream;

/** Exports chosen columns of an item model to a comma-separated file, every field quoted. */
class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    void attachModel(QAbstractItemModel* model);
    void appendColumn(const QString& title, int column, int role = Qt::EditRole);

    /** Writes the whole file (UTF-8); false when it could not be written completely. */
    [[nodiscard]] bool writeFile();

private:
    struct ColumnSpec {
        QString title;
        int column;
        int role;
    };

    static void writeQuotedField(QTextStream& stream, const QString& text);

    QString m_file_name;
    const QAbstractItemModel* m_model{nullptr};
    QList<ColumnSpec> m_columns;
};

#endif // VESSARO_QT_CSVMODELWRITER_H
