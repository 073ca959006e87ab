// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addresstablemodel.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>

#include <key_io.h>
#include <wallet/wallet.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <algorithm>
#include <span>

namespace {
// Repeats the seed through all twenty bytes, so different seeds give different hashes and no key
// is needed: Bytes(4) is the byte 04 twenty times.
Blob160 Bytes(unsigned char seed)
{
    unsigned char bytes[20];
    for (unsigned char& byte : bytes) byte = seed;
    return Blob160{std::span<const unsigned char, 20>{bytes}};
}
std::string Text(const OutputDestination& dest) { return DestinationToAddress(dest); }
// Seeds 1 to 4 belong to the entries of the starting book. A test that needs an address outside it
// must take another seed, or it hits an existing row.
const OutputDestination KEY_HASH{PKHash{Bytes(1)}};
const OutputDestination SCRIPT_HASH{ScriptHash{Bytes(2)}};
const OutputDestination WITNESS{KeyHashDest(3)};
const OutputDestination REFUND{PKHash{Bytes(4)}};

class AddressTableTest : public WalletModelFixture
{
protected:
    // Writes the four entries straight into the fake book, with no notice sent, so the tests count
    // on the table holding them from the start.
    void Prepare(FakeWallet& w) override
    {
        w.book[Text(WITNESS)] = {"mine", 2, wallet::AddressPurpose::RECEIVE};
        // The label is empty on purpose: the load test reads it back as a placeholder for display
        // and as an empty text for editing.
        w.book[Text(KEY_HASH)] = {"", 0, wallet::AddressPurpose::SEND};
        w.book[Text(SCRIPT_HASH)] = {"shop", 0, wallet::AddressPurpose::SEND};
        w.book[Text(REFUND)] = {"back", 0, wallet::AddressPurpose::REFUND};
    }
    AddressTableModel& table() { return *model->addressTableModel(); }
    QStringList Addresses() { return Addresses(table()); }
    // Collects column 1 in row order, so the result can be compared with a sorted copy. It takes
    // the table as an argument because the key-hash table is read the same way.
    static QStringList Addresses(const AddressTableModel& t)
    {
        QStringList all;
        for (int row = 0; row < t.rowCount(); ++row) all << t.index(row, 1).data(Qt::EditRole).toString();
        return all;
    }
    // Looks the row up afresh on each call, since inserts and removals shift the rows. Gives -1
    // for an address that is not in the table.
    int Row(const OutputDestination& dest) { return table().rowOfAddress(QString::fromStdString(Text(dest))); }
};

TEST_F(AddressTableTest, LoadSortsByAddressTextAndTagsKinds)
{
    // Watches the model until the end of the test, so the row changes made by the notices further
    // down are checked for consistency too, and a violation aborts the run.
    QAbstractItemModelTester tester{&table(), QAbstractItemModelTester::FailureReportingMode::Fatal};
    // Comparing with a sorted copy keeps the test free of any assumption about which kind of
    // address sorts first.
    QStringList sorted{Addresses()};
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Addresses(), sorted);
    ASSERT_EQ(table().rowCount(), 4);
    // Receiving entries carry "R" and sending ones "S". The refund entry still has a row, but its
    // kind is an invalid variant, so code reading this role must allow for that.
    EXPECT_EQ(table().index(Row(WITNESS), 0).data(AddressTableModel::EntryKindRole).toString(), "R");
    EXPECT_EQ(table().index(Row(KEY_HASH), 0).data(AddressTableModel::EntryKindRole).toString(), "S");
    EXPECT_FALSE(table().index(Row(REFUND), 0).data(AddressTableModel::EntryKindRole).isValid());
    // Being editable depends on both the entry and the column: a refund row refuses even its
    // label, while a receiving row gives up its label but not its address.
    EXPECT_FALSE(table().flags(table().index(Row(REFUND), 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(table().flags(table().index(Row(WITNESS), 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(table().flags(table().index(Row(WITNESS), 1)) & Qt::ItemIsEditable);
    // The placeholder exists only for display. Were it returned for editing too, an editor would
    // open with it and could store it as a real label.
    EXPECT_EQ(table().index(Row(KEY_HASH), 0).data(Qt::DisplayRole).toString(), "(no label)");
    EXPECT_EQ(table().index(Row(KEY_HASH), 0).data(Qt::EditRole).toString(), "");
    // The lookup compares the text exactly, so the same address in capitals is not found.
    EXPECT_EQ(table().rowOfAddress(QString::fromStdString(Text(WITNESS)).toUpper()), -1);
    EXPECT_EQ(table().lookupLabel(QString::fromStdString(Text(SCRIPT_HASH))), "shop");
    EXPECT_EQ(table().lookupPurpose(QString::fromStdString(Text(REFUND))), wallet::AddressPurpose::REFUND);
    EXPECT_FALSE(table().lookupPurpose("unknown"));

    // The key-hash table lists only key hashes beside the main table; notices reach both, each
    // keeping to its kind of rows.
    AddressTableModel* main_table{&table()};
    AddressTableModel& key_hashes{*model->keyHashAddressTableModel()};
    // Asking again must give the same object, and making the second table must not replace the
    // main one.
    EXPECT_EQ(model->keyHashAddressTableModel(), &key_hashes);
    EXPECT_EQ(model->addressTableModel(), main_table);
    // Hash 1 comes before hash 4, and the script hash and witness entries are filtered out.
    EXPECT_EQ(Addresses(key_hashes), (QStringList{QString::fromStdString(Text(KEY_HASH)), QString::fromStdString(Text(REFUND))}));
    // A new key hash and a new witness key hash; a witness key hash removed.
    wallet->address_book_fn(PKHash{Bytes(9)}, "new", false, wallet::AddressPurpose::SEND, wallet::CHANGE_NEW);
    wallet->address_book_fn(KeyHashDest(10), "w", true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_NEW);
    wallet->address_book_fn(WITNESS, "witness", true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_DELETED);
    // Only the first of the three notices concerns a key hash, so this table goes from 2 rows to
    // 3, while the main one goes 4 + 1 + 1 - 1 = 5.
    EXPECT_EQ(key_hashes.rowCount(), 3);
    EXPECT_EQ(main_table->rowCount(), 5);
    const QString added{QString::fromStdString(Text(PKHash{Bytes(9)}))};
    EXPECT_EQ(key_hashes.index(key_hashes.rowOfAddress(added), 0).data(Qt::EditRole).toString(), "new");
    EXPECT_EQ(main_table->index(main_table->rowOfAddress(added), 0).data(Qt::EditRole).toString(), "new");
    EXPECT_EQ(key_hashes.rowOfAddress(QString::fromStdString(Text(KeyHashDest(10)))), -1);
    EXPECT_EQ(main_table->rowOfAddress(QString::fromStdString(Text(WITNESS))), -1);
}

TEST_F(AddressTableTest, NotificationsAndTheirWarnings)
{
    // The spies must exist before the first notice, as they record only what is emitted after
    // their construction.
    QSignalSpy inserted{&table(), &QAbstractItemModel::rowsInserted};
    QSignalSpy changed{&table(), &QAbstractItemModel::dataChanged};
    // Already there, not there, unknown status: nothing changes.
    wallet->address_book_fn(WITNESS, "x", true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_NEW);
    wallet->address_book_fn(KeyHashDest(8), "x", true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_UPDATED);
    wallet->address_book_fn(KeyHashDest(8), "x", true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_DELETED);
    wallet->address_book_fn(KeyHashDest(8), "x", true, wallet::AddressPurpose::RECEIVE, 3);
    EXPECT_EQ(table().rowCount(), 4);
    EXPECT_EQ(inserted.count(), 0);
    // A new address goes where its text sorts.
    wallet->address_book_fn(KeyHashDest(8), "late", false, wallet::AddressPurpose::SEND, wallet::CHANGE_NEW);
    // Stops here on failure, because the recorded signal is indexed below.
    ASSERT_EQ(inserted.count(), 1);
    QStringList sorted{Addresses()};
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Addresses(), sorted);
    // Argument 1 of rowsInserted is the first new row, which must be the one where the address is
    // now found.
    EXPECT_EQ(inserted[0][1].toInt(), Row(KeyHashDest(8)));
    // An update changes kind and label, never the address, over both columns.
    wallet->address_book_fn(KEY_HASH, "renamed", true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_UPDATED);
    // The spy has been listening since the start, so a count of one also shows that neither the
    // ignored notices nor the insert reported changed data.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().column(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().column(), 1);
    EXPECT_EQ(table().index(Row(KEY_HASH), 0).data(Qt::EditRole).toString(), "renamed");
    // The entry was loaded as a sending one, so its kind went from "S" to "R" in place.
    EXPECT_EQ(table().index(Row(KEY_HASH), 0).data(AddressTableModel::EntryKindRole).toString(), "R");
}

TEST_F(AddressTableTest, EditResultsInOrder)
{
    // A plain index is good only while the rows stay put. Changing a label does not move the row,
    // so this one can be reused for the edits below.
    const QModelIndex label{table().index(Row(SCRIPT_HASH), AddressTableModel::LabelColumn)};
    EXPECT_FALSE(table().setData(label, "shop", Qt::EditRole));
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_UNCHANGED);
    // A role other than EditRole is refused, yet the result goes back from EDIT_UNCHANGED to
    // EDIT_OK: false alone does not mean there is an error to report.
    EXPECT_FALSE(table().setData(label, "other", Qt::DisplayRole));
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_OK);
    EXPECT_TRUE(table().setData(label, "market", Qt::EditRole));
    EXPECT_EQ(table().index(Row(SCRIPT_HASH), 0).data(Qt::EditRole).toString(), "market"); // synchronous notice

    const QModelIndex address{table().index(Row(SCRIPT_HASH), AddressTableModel::AddressColumn)};
    EXPECT_FALSE(table().setData(address, "nonsense", Qt::EditRole));
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_BAD_ADDRESS);
    // The entry's own address is in the book as well, so the test for an unchanged value has to
    // come before the one for a duplicate, or this would give EDIT_ADDRESS_IN_BOOK.
    EXPECT_FALSE(table().setData(address, QString::fromStdString(Text(SCRIPT_HASH)), Qt::EditRole));
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_UNCHANGED);
    EXPECT_FALSE(table().setData(address, QString::fromStdString(Text(KEY_HASH)), Qt::EditRole));
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_ADDRESS_IN_BOOK);
    // A sending entry moves to the new address with its label.
    const QString moved{QString::fromStdString(Text(KeyHashDest(7)))};
    EXPECT_TRUE(table().setData(address, moved, Qt::EditRole));
    // The old address must be gone, otherwise the edit would have copied the entry instead of
    // moving it.
    EXPECT_EQ(Row(SCRIPT_HASH), -1);
    EXPECT_EQ(table().lookupLabel(moved), "market");
    // A receiving entry is left alone.
    const QModelIndex receiving{table().index(Row(WITNESS), AddressTableModel::AddressColumn)};
    // The call returns true although nothing is changed, so the table and the book have to be
    // checked themselves.
    EXPECT_TRUE(table().setData(receiving, QString::fromStdString(Text(KeyHashDest(6))), Qt::EditRole));
    EXPECT_NE(Row(WITNESS), -1);
    EXPECT_FALSE(wallet->book.count(Text(KeyHashDest(6))));
}

TEST_F(AddressTableTest, AddingAddresses)
{
    // A failed addition returns an empty text, and the reason has to be read from
    // lastEditResult().
    EXPECT_EQ(table().addAddress("S", "x", "nonsense", OutputType::BECH32), "");
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_BAD_ADDRESS);
    EXPECT_EQ(table().addAddress("S", "x", QString::fromStdString(Text(KEY_HASH)), OutputType::BECH32), "");
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_ADDRESS_IN_BOOK);
    const QString fresh{QString::fromStdString(Text(KeyHashDest(5)))};
    EXPECT_EQ(table().addAddress("S", "friend", fresh, OutputType::BECH32), fresh);
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_OK);
    EXPECT_NE(table().rowOfAddress(fresh), -1);
    // The address is in the book by now, yet the result is EDIT_OK: with a kind other than "S" or
    // "R" the call ends without reporting a duplicate.
    EXPECT_EQ(table().addAddress("X", "x", fresh, OutputType::BECH32), "");
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_OK);

    // Receiving: handed out at once, no unlock asked.
    int asked{0};
    // The handler only counts and never unlocks, which is what makes the later request count as
    // refused.
    QObject::connect(model.get(), &WalletModel::requireUnlock, [&] { ++asked; });
    // The second address is there so that the try with the locked wallet cannot fail for want of
    // one.
    wallet->fresh_addresses = {KeyHashDest(20), KeyHashDest(21)};
    EXPECT_EQ(table().addAddress("R", "pay me", "", OutputType::BECH32), QString::fromStdString(Text(KeyHashDest(20))));
    EXPECT_EQ(asked, 0);
    // A locked wallet whose unlock is refused.
    wallet->passphrase = SecureString{"pw"};
    wallet->locked = true;
    EXPECT_EQ(table().addAddress("R", "pay me", "", OutputType::BECH32), "");
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_UNLOCK_FAILED);
    EXPECT_EQ(asked, 1);
    // An empty key pool after unlocking.
    wallet->fresh_addresses.clear();
    wallet->locked = false;
    EXPECT_EQ(table().addAddress("R", "pay me", "", OutputType::BECH32), "");
    EXPECT_EQ(table().lastEditResult(), AddressTableModel::EDIT_KEYGEN_FAILED);
}

TEST_F(AddressTableTest, RemovalRules)
{
    // Only one row can be removed per call: a count of 2 is refused even when it starts at a
    // sending entry. A receiving entry and a row past the end are refused as well.
    EXPECT_FALSE(table().removeRows(Row(KEY_HASH), 2));
    EXPECT_FALSE(table().removeRows(Row(WITNESS), 1));
    EXPECT_FALSE(table().removeRows(table().rowCount(), 1));
    EXPECT_EQ(table().rowCount(), 4);
    EXPECT_TRUE(table().removeRows(Row(REFUND), 1));
    // The row is looked up again after the first removal, which may have shifted it.
    EXPECT_TRUE(table().removeRows(Row(KEY_HASH), 1));
    EXPECT_EQ(table().rowCount(), 2);
    // The wallet's book must shrink with the table. The script hash and the witness entry are what
    // remains.
    EXPECT_EQ(wallet->book.size(), 2u);
}
} // namespace
