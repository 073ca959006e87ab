// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/csvmodelwriter.h>

#include <QAbstractItemModel>
#include <QFile>
#include <QTextStream>

CSVModelWriter::CSVModelWriter(const QString& filename, QObject* parent) : QObject(parent), m_file_name(filename) {}

void CSVModelWriter::attachModel(QAbstractItemModel* model)
{
    m_model = model;
}

void CSVModelWriter::appendColumn(const QString& title, int column, int role)
{
    m_columns.append(ColumnSpec{title, column, role});
}

void CSVModelWriter::writeQuotedField(QTextStream& stream, const QString& text)
{
    QString escaped{text};
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    stream << '"' << escaped << '"';
}

bool CSVModelWriter::writeFile()
{
    QFile file{m_file_name};
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out{&file};
    // UTF-8 whatever the locale says, so that no label loses characters.
    out.setCodec("UTF-8");

    const int rows{m_model ? m_model->rowCount(QModelIndex{}) : 0};
    for (int i = 0; i < m_columns.size(); ++i) {
        if (i != 0) out << ',';
        writeQuotedField(out, m_columns[i].title);
    }
    out << '\n';
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < m_columns.size(); ++i) {
            if (i != 0) out << ',';
            const QModelIndex index{m_model->index(row, m_columns[i].column, QModelIndex{})};
            writeQuotedField(out, index.isValid() ? index.data(m_columns[i].role).toString() : QString{});
        }
        out << '\n';
    }
    out.flush();
    file.close();
    return out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}
