// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_RECENTREQUESTSTABLEMODEL_H
#define VESSARO_QT_RECENTREQUESTSTABLEMODEL_H

#include <qt/sendcoinsrecipient.h>

#include <serialize.h>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

class OptionsModel;
namespace interfaces {
class Wallet;
} // namespace interfaces

/** One payment request made on the receive page, as the wallet stores it. */
class RecentRequestEntry
{
public:
    int32_t version{1};
    int64_t id{0};
    QDateTime date;
    SendCoinsRecipient recipient;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // Only the low 32 bits of the creation time are stored.
        const auto stored_date{static_cast<uint32_t>(static_cast<uint64_t>(date.toSecsSinceEpoch()))};
        ::Serialize(s, version);
        ::Serialize(s, id);
        ::Serialize(s, stored_date);
        ::Serialize(s, recipient);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint32_t stored_date{0};
        ::Unserialize(s, version);
        ::Unserialize(s, id);
        ::Unserialize(s, stored_date);
        ::Unserialize(s, recipient);
        date = QDateTime::fromSecsSinceEpoch(stored_date);
    }

    /** The entry read from a stored record; nothing when the record ends early or cannot be read. */
    static std::optional<RecentRequestEntry> FromStored(std::string_view bytes);
};

/** The payment requests of one wallet, newest first. */
class RecentRequestsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnId {
        DateColumn = 0,
        LabelColumn = 1,
        MessageColumn = 2,
        AmountColumn = 3,
        NUMBER_OF_COLUMNS
    };

    /** Loads the wallet's stored requests; `options` may be null (no amount unit, no money font). */
    RecentRequestsTableModel(interfaces::Wallet& wallet, OptionsModel* options, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const RecentRequestEntry& entry(int row) const { return m_entries[row]; }
    /** The highest id handed out: far beyond what a user creates, and low enough that no id
     *  counted on from it passes the 64-bit range. */
    static constexpr int64_t MAX_REQUEST_ID{std::numeric_limits<int64_t>::max() / 2};

    //! Gives the request the next id and the current time and stores it; false when the wallet refused
    //! the record or no id is left below MAX_REQUEST_ID.
    [[nodiscard]] bool addRequest(const SendCoinsRecipient& recipient);
    void loadStoredRequest(const std::string& stored);
    void insertEntry(const RecentRequestEntry& entry);
    QString requestedColumnTitle() const;
    void refreshRequestedTitle();

public Q_SLOTS:
    void updateDisplayUnit();
    void updateFontForMoney();

private:
    interfaces::Wallet& m_wallet;
    OptionsModel* m_options;
    QStringList m_column_titles;
    QList<RecentRequestEntry> m_entries;
    int64_t m_max_request_id{0};
};

#endif // VESSARO_QT_RECENTREQUESTSTABLEMODEL_H
