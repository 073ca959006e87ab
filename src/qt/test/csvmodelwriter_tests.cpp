// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/util.h>
#include <qt/csvmodelwriter.h>
#include <test/lib/scratch_dir.h>
#include <util/fs_helpers.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardItemModel>

#include <fstream>
#include <sstream>

namespace {
// Writes small item models with CSVModelWriter into a scratch directory and compares the resulting
// files byte for byte, then checks that failed writes are reported. A writer gets its path first,
// then a model and the columns with header, index and role, and writeFile produces the file from
// them. The file is opened in binary mode here, so a changed line ending would show.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

QString PathText(const fs::path& path) { return QString::fromStdString(PathToUtf8String(path)); }

TEST(CSVModelWriterTest, WritesEveryFieldQuoted)
{
    ScratchDir dir;
    QStandardItemModel model{3, 3};
    model.setItem(0, 0, new QStandardItem(QStringLiteral("a\"b\"")));
    model.setItem(0, 1, new QStandardItem(QStringLiteral("x,y\nz")));
    model.setItem(1, 0, new QStandardItem(QString::fromUtf8("Gr\u00fc\u00dfe \u4e2d")));
    model.setItem(1, 1, new QStandardItem(QString{}));
    model.setData(model.index(2, 0), 42, Qt::EditRole);
    // This cell holds different values under two roles, which shows that the role given to
    // appendColumn decides what is written.
    model.setData(model.index(2, 1), QStringLiteral("shown"), Qt::DisplayRole);
    model.setData(model.index(2, 1), QStringLiteral("raw"), Qt::UserRole);

    const fs::path path{dir / "out.csv"};
    CSVModelWriter writer{PathText(path)};
    writer.attachModel(&model);
    writer.appendColumn(QStringLiteral("Label \"L\""), 0);
    writer.appendColumn(QStringLiteral("Raw"), 1, Qt::UserRole);
    // The model has only columns 0 to 2, so column 7 yields an empty quoted field in each row and
    // the field count stays the same.
    writer.appendColumn(QStringLiteral("Missing"), 7);
    ASSERT_TRUE(writer.writeFile());
    // Quotes inside a field are doubled: Label "L" becomes "Label ""L""". The literal is split
    // after \x9f because the e that follows would otherwise be read as part of the hex escape.
    EXPECT_EQ(ReadAll(path), "\"Label \"\"L\"\"\",\"Raw\",\"Missing\"\n"
                             "\"a\"\"b\"\"\",\"\",\"\"\n"
                             "\"Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\xad\",\"\",\"\"\n"
                             "\"42\",\"raw\",\"\"\n");
    CSVModelWriter edit_role{PathText(path)};
    edit_role.attachModel(&model);
    edit_role.appendColumn(QStringLiteral("B"), 1);
    ASSERT_TRUE(edit_role.writeFile());
    // The second writer replaces the longer file of the first. A line break inside a field is kept
    // within the quotes, and the default role reads the displayed text, not the raw value.
    EXPECT_EQ(ReadAll(path), "\"B\"\n\"x,y\nz\"\n\"\"\n\"shown\"\n");
}

TEST(CSVModelWriterTest, EmptyModelsAndColumns)
{
    ScratchDir dir;
    const fs::path path{dir / "e.csv"};
    CSVModelWriter no_model{PathText(path)};
    no_model.appendColumn(QStringLiteral("A"), 0);
    ASSERT_TRUE(no_model.writeFile());
    EXPECT_EQ(ReadAll(path), "\"A\"\n");
    QStandardItemModel model{2, 1};
    CSVModelWriter no_columns{PathText(path)};
    no_columns.attachModel(&model);
    ASSERT_TRUE(no_columns.writeFile());
    // With no columns each line is empty: one for the header and one for each of the two rows.
    EXPECT_EQ(ReadAll(path), "\n\n\n");
}

TEST(CSVModelWriterTest, FailuresAreReported)
{
    ScratchDir dir;
    QStandardItemModel model{1, 1};
    model.setItem(0, 0, new QStandardItem(QStringLiteral("v")));
    CSVModelWriter missing_dir{PathText(dir / "nowhere" / "f.csv")};
    missing_dir.attachModel(&model);
    missing_dir.appendColumn(QStringLiteral("A"), 0);
    EXPECT_FALSE(missing_dir.writeFile());
    // A failed write must not create the missing directory either.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // On Linux this device can be opened but refuses written data as if the disk were full, so the
    // failure appears only after opening. Where it doesn't exist, the check is skipped.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        CSVModelWriter full{QStringLiteral("/dev/full")};
        full.attachModel(&model);
        full.appendColumn(QStringLiteral("A"), 0);
        EXPECT_FALSE(full.writeFile());
    }
}
} // namespace
