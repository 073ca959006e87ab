// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qrimagewidget.h>
#include <qt/receivecoinsdialog.h>
#include <qt/receivecoinsdialogform.h>
#include <qt/receiverequestdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/vessaroamountfield.h>
#include <qt/walletmodel.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>
#include <key_io.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>

namespace {

/** The receive page over a fake wallet whose client model has options. */
class ReceivePageTest : public testing::Test
{
protected:
    // Members are built in the order they are declared and destroyed in reverse, so the chain is
    // chosen before the node, options and client exist and stays chosen until they are gone.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        auto fake{std::make_unique<FakeWallet>()};
        // Kept before the move below, so tests can still change the fake after the model has taken
        // ownership of it.
        wallet = fake.get();
        wallet->name = "shop";
        // Five different addresses, enough for every test here. The first request gets the one of
        // seed 1, which the tests use as the expected address.
        for (unsigned char seed = 1; seed <= 5; ++seed) wallet->fresh_addresses.push_back(KeyHashDest(seed));
        model = std::make_unique<WalletModel>(std::move(fake), client, nullptr);
        page = std::make_unique<ReceiveCoinsDialog>(style.get());
        page->setModel(model.get());
    }
    void TearDown() override
    {
        // The page points to the model, so it is destroyed first. The client that the model refers
        // to is a fixture member and outlives both.
        page.reset();
        model.reset();
    }
    RecentRequestsTableModel& requests() const { return *model->recentRequestsTableModel(); }
    // The dialogs are children of the page and Qt lists children in the order they were added, so
    // the last one is the newest. Gives null when no dialog was opened, which the failure tests
    // rely on.
    ReceiveRequestDialog* lastDialog() const
    {
        const auto dialogs{page->findChildren<ReceiveRequestDialog*>()};
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    }
    // Calls the slot directly rather than clicking the button, so it works although the button is
    // disabled over this fake wallet. The page hands out an address, stores the request and opens
    // a dialog, all before this returns.
    void request(const QString& label, CAmount amount, const QString& message)
    {
        page->labelEdit()->setText(label);
        page->amountField()->setValue(amount);
        page->messageEdit()->setText(message);
        page->on_receiveButton_clicked();
    }
    // Replaces the selection instead of adding to it. The indexes come from the view's own model,
    // so the row numbers count in the order shown, with row 0 at the top.
    void selectRows(std::initializer_list<int> rows)
    {
        QItemSelectionModel& selection{*page->requestsView()->selectionModel()};
        selection.clearSelection();
        for (int row : rows) {
            selection.select(page->requestsView()->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    // The client below takes the addresses of node and options and the style pointer, so these
    // three have to be declared before it.
    OptionsModel options{node};
    ClientModel client{node, &options, style.get()};
    // Owned by model, so valid only between SetUp and TearDown.
    FakeWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<ReceiveCoinsDialog> page;
};

// Checks the form as built, before any request is made or any row is selected.
TEST_F(ReceivePageTest, FormTextsTipsDefaultButtonFramesAndTabOrder)
{
    const Ui_ReceiveCoinsDialog& ui{*page->form()};
    EXPECT_EQ(ui.receiveButton->text(), "&Request payment");
    EXPECT_TRUE(ui.receiveButton->isDefault());
    EXPECT_EQ(ui.receiveButton->minimumWidth(), 150);
    // Qt turns autoDefault on for push buttons inside a dialog. A focused button that has it would
    // take the Enter key away from the request button.
    for (const QPushButton* button : page->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    EXPECT_EQ(ui.label_5->text(), "Use this form to request payments. All fields are <b>optional</b>.");
    const std::vector<std::tuple<const QLabel*, const char*, const char*, const QWidget*>> captions{
        {ui.label_2, "&Label:", "An optional label to associate with the new receiving address.", ui.reqLabel},
        {ui.label, "&Amount:", "An optional amount to request. Leave this empty or zero to not request a specific amount.",
         ui.reqAmount},
        {ui.label_3, "&Message:",
         "An optional message to attach to the payment request, which will be displayed when the request is opened. "
         "Note: The message will not be sent with the payment over the Vessaro network.",
         ui.reqMessage},
    };
    // The buddy is the field that gets the focus when the caption's shortcut, the letter after the
    // ampersand, is pressed.
    for (const auto& [caption, text, tip, buddy] : captions) {
        EXPECT_EQ(caption->text(), text);
        EXPECT_EQ(caption->toolTip(), tip);
        EXPECT_EQ(caption->buddy(), buddy);
    }
    // The two spaces after "invoice)." belong to the expected text.
    EXPECT_EQ(ui.reqLabel->toolTip(), "An optional label to associate with the new receiving address (used by you to "
                                      "identify an invoice).  It is also attached to the payment request.");
    EXPECT_EQ(ui.reqAmount->toolTip(), ui.label->toolTip());
    EXPECT_EQ(ui.reqMessage->toolTip(), "An optional message that is attached to the payment request and may be "
                                        "displayed to the sender.");
    EXPECT_EQ(ui.clearButton->toolTip(), "Clear all fields of the form.");
    EXPECT_EQ(ui.showRequestButton->toolTip(), "Show the selected request (does the same as double clicking an entry)");
    EXPECT_EQ(ui.removeRequestButton->toolTip(), "Remove the selected entries from the list");
    EXPECT_EQ(ui.label_6->text(), "Requested payments history");
    EXPECT_TRUE(ui.label_6->font().bold());
    EXPECT_TRUE(ui.label_7->text().isEmpty());
    // The captions are the three above, the explanation, the history's title and the empty one.
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        // Only direct children of the two frames count, so labels nested deeper inside other
        // widgets don't change the total.
        if (label->parent() == ui.frame2 || label->parent() == ui.frame) texts << label->text();
    }
    EXPECT_EQ(texts.size(), 6) << texts.join(" | ").toStdString();
    // The address type list stands in the form without a caption of its own.
    EXPECT_FALSE(texts.contains("Address type:"));
    EXPECT_EQ(ui.frame2->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(ui.frame2->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(ui.frame->frameShadow(), QFrame::Raised);
    // With this off, Tab leaves the table for the next widget instead of walking through its
    // cells.
    EXPECT_FALSE(ui.recentRequestsView->tabKeyNavigation());
    EXPECT_FALSE(ui.showRequestButton->isEnabled());
    EXPECT_FALSE(ui.removeRequestButton->isEnabled());

    // The focus chain from the label field, disabled buttons included, in this order (the amount
    // field's spin box and unit list both belong to it).
    const std::vector<const QWidget*> order{ui.reqLabel,   ui.reqAmount,   ui.addressType,        ui.reqMessage,
                                            ui.receiveButton, ui.clearButton, ui.recentRequestsView, ui.showRequestButton};
    std::vector<const QWidget*> visited;
    QWidget* widget{ui.reqLabel};
    // The focus chain is a ring, so the step limit makes a wrong order end in a failed comparison
    // rather than an endless loop.
    for (int step = 0; step < 40 && visited.size() < order.size(); ++step) {
        // Climbs from the focused widget to the listed widget that contains it, so the spin box
        // inside the amount field counts as reqAmount. Ends at null when nothing listed contains
        // the widget, and that step is then skipped.
        const QWidget* owner{widget};
        while (owner && std::find(order.begin(), order.end(), owner) == order.end()) owner = owner->parentWidget();
        // Two stops in a row inside one field are recorded once: the spin box and the unit list
        // give a single reqAmount.
        if (owner && (visited.empty() || visited.back() != owner)) visited.push_back(owner);
        // Steps over widgets that Tab doesn't reach. It asks for the focus policy and not the
        // enabled state, so showRequestButton is visited although it is disabled here.
        do {
            widget = widget->nextInFocusChain();
        } while (!(widget->focusPolicy() & Qt::TabFocus));
    }
    EXPECT_EQ(visited, order);
}

TEST_F(ReceivePageTest, RequestDialogPlaceholdersUntranslatedUriCaptionAndTabOrder)
{
    // No setInfo call follows, so the labels still hold the texts of the form itself.
    ReceiveRequestDialog dialog;
    EXPECT_EQ(dialog.findChild<QLabel*>("qr_code")->text(), "QR image");
    const std::vector<std::pair<const char*, const char*>> placeholders{
        {"uri_tag", "URI:"},          {"uri_content", "vessaro:KV1…"},      {"address_content", "kv1…"},
        {"amount_content", "0.00000000 VSR"}, {"label_content", "label content"}, {"message_content", "message content"},
        {"wallet_content", "wallet name"},
    };
    for (const auto& [name, text] : placeholders) {
        const QLabel* label{dialog.findChild<QLabel*>(name)};
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QString::fromUtf8(text)) << name;
    }
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        // Only buttons directly in the dialog are checked; those made by the button box have the
        // box as their parent.
        EXPECT_FALSE(button->autoDefault() && button->parent() == &dialog) << button->objectName().toStdString();
    }
    const QWidget* box{dialog.findChild<QWidget*>("buttonBox")};
    ASSERT_NE(box, nullptr);
    const QPushButton* ok{dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)};
    // Ok, then the copy buttons, then saving.
    std::vector<QString> visited;
    const QWidget* widget{ok};
    for (int step = 0; step < 20 && visited.size() < 4; ++step) {
        // The Ok button is made by the button box, so it is recorded under the name of the box.
        const QString name{widget == ok ? QString{"buttonBox"} : widget->objectName()};
        // Labels and containers in the chain are passed over. Any other button whose name starts
        // with "btn" is recorded too, so btnVerify standing before btnSaveAs would fail the
        // comparison.
        if (name.startsWith("btn") || name == "buttonBox") visited.push_back(name);
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(visited, (std::vector<QString>{"buttonBox", "btnCopyURI", "btnCopyAddress", "btnSaveAs"}));
}

TEST_F(ReceivePageTest, RequestDialogFormTitleSizeAndLabels)
{
    ReceiveRequestDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Request payment to …"));
    EXPECT_EQ(dialog.size(), QSize(487, 597));
    auto* grid{dialog.findChild<QGridLayout*>("gridLayout")};
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->columnStretch(0), 0);
    // Spare width goes to the second column, since the first has no stretch.
    EXPECT_EQ(grid->columnStretch(1), 1);
    EXPECT_EQ(dialog.findChild<QLabel*>("qr_code")->textInteractionFlags(), Qt::NoTextInteraction);
    // Captions bold and inert; values plain text (the URI rich text) that the mouse can select.
    struct Caption {
        const char* name;
        const char* text;
    };
    // Each caption has to be bold and closed to mouse selection, so that only values can be picked
    // up with the mouse.
    for (const Caption& c : {Caption{"payment_header", "Payment information"}, Caption{"uri_tag", "URI:"},
                             Caption{"address_tag", "Address:"}, Caption{"amount_tag", "Amount:"}, Caption{"label_tag", "Label:"},
                             Caption{"message_tag", "Message:"}, Caption{"wallet_tag", "Wallet:"}}) {
        const QLabel* label{dialog.findChild<QLabel*>(c.name)};
        ASSERT_NE(label, nullptr) << c.name;
        EXPECT_EQ(label->text(), c.text);
        EXPECT_TRUE(label->font().bold()) << c.name;
        EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction) << c.name;
    }
    struct Value {
        const char* name;
        Qt::TextFormat format;
        bool word_wrap;
    };
    for (const Value& v : {Value{"uri_content", Qt::RichText, true}, Value{"address_content", Qt::PlainText, false},
                           Value{"amount_content", Qt::PlainText, false}, Value{"label_content", Qt::PlainText, true},
                           Value{"message_content", Qt::PlainText, true}, Value{"wallet_content", Qt::PlainText, true}}) {
        const QLabel* label{dialog.findChild<QLabel*>(v.name)};
        ASSERT_NE(label, nullptr) << v.name;
        EXPECT_EQ(label->textFormat(), v.format) << v.name;
        EXPECT_EQ(label->wordWrap(), v.word_wrap) << v.name;
        EXPECT_EQ(label->textInteractionFlags(), Qt::TextSelectableByMouse) << v.name;
        EXPECT_FALSE(label->font().bold()) << v.name;
        // Taken out of the grid: only the summary shows them.
        EXPECT_EQ(grid->indexOf(const_cast<QLabel*>(label)), -1) << v.name;
        // A zero maximum size keeps a label from taking room even though it is still a child of
        // the dialog and can be found and read by name.
        EXPECT_EQ(label->maximumSize(), QSize(0, 0)) << v.name;
    }
    // Start values that cannot match the expected {1, 0, 1, 2}, so a summary that isn't in the
    // grid fails the check.
    int row{-1}, column{-1}, row_span{0}, column_span{0};
    grid->getItemPosition(grid->indexOf(dialog.summaryView()), &row, &column, &row_span, &column_span);
    // Second row, first column, one row high and both columns wide.
    EXPECT_EQ(std::vector<int>({row, column, row_span, column_span}), std::vector<int>({1, 0, 1, 2}));
    EXPECT_EQ(dialog.findChild<QPushButton*>("btnVerify")->toolTip(), "Verify this address on e.g. a hardware wallet screen");
    // Filling in a request replaces the start title.
    SendCoinsRecipient info;
    info.address = "kv1qexample";
    dialog.setInfo(info);
    // The recipient has no label, so the title names the address; with a label it would show that
    // instead.
    EXPECT_EQ(dialog.windowTitle(), "Request payment to kv1qexample");
}

// Looks at the shown dialog itself: where its parts lie and which colours the code is drawn in.
TEST_F(ReceivePageTest, RequestDialogPicture)
{
    ReceiveRequestDialog dialog;
    SendCoinsRecipient info;
    info.address = QString::fromStdString(DestinationToAddress(KeyHashDest(1)));
    info.label = "rent";
    info.amount = 150'000'000;
    dialog.setInfo(info);
    dialog.show();
    // Lets the pending layout and show events run, so the sizes read below are the final ones.
    QApplication::processEvents();
    const QImage picture{dialog.grab().toImage()};
    // Keeps the image for viewing; the checks below work on the picture in memory.
    SaveArtifact(picture, "receive_request_dialog.png");
    // The picture, top to bottom: the QR code centred across the dialog, the summary filling the
    // width, the button row at the bottom; none of the detail labels takes any room.
    const QRect qr{dialog.qrCode()->geometry()};
    const QRect summary{dialog.summaryView()->geometry()};
    const QRect save{dialog.saveButton()->geometry()};
    // Two pixels of slack take up the rounding when an odd width is halved.
    EXPECT_LE(std::abs(qr.center().x() - dialog.width() / 2), 2);
    // QRect::bottom() is top + height - 1, so a code that ends right above the summary gives a
    // bottom one less than the summary's top.
    EXPECT_LE(qr.bottom(), summary.top());
    EXPECT_LE(summary.bottom(), save.top());
    // In whole numbers: at the form's width of 487 the summary has to be wider than 487 * 3 / 4 =
    // 365.
    EXPECT_GT(summary.width(), dialog.width() * 3 / 4);
    // The pattern takes names ending in _tag or _content, and payment_header as a whole name;
    // qr_code matches neither. One zero side is enough for a label to show nothing.
    for (const QLabel* label : dialog.findChildren<QLabel*>(QRegularExpression("_(tag|content)$|^payment_header$"))) {
        EXPECT_TRUE(label->width() == 0 || label->height() == 0) << label->objectName().toStdString();
    }
    // The code itself is black on white.
    int black{0}, white{0};
    // Every second pixel in both directions is enough here and reads a quarter of the area.
    for (int y = qr.top(); y <= qr.bottom(); y += 2) {
        for (int x = qr.left(); x <= qr.right(); x += 2) {
            // Widget geometry is in logical pixels and the grabbed image in device pixels. At a
            // ratio of 2, the point (10, 20) is read at (20, 40).
            const QRgb pixel{picture.pixel(QPoint(x, y) * picture.devicePixelRatio())};
            // The comparison adds 1 or 0. It is exact, so blended grey pixels at the edges count
            // as neither black nor white.
            black += pixel == qRgb(0, 0, 0);
            white += pixel == qRgb(255, 255, 255);
        }
    }
    // Both colours have to be well represented, so a blank or evenly filled area fails one of the
    // two checks.
    EXPECT_GT(black, 100);
    EXPECT_GT(white, 100);
    EXPECT_TRUE(dialog.summaryView()->toPlainText().contains("Label: rent"));
}

TEST_F(ReceivePageTest, AddressTypesOfferedAndTheWalletDefaultSelected)
{
    QStringList names;
    // Reads the names in list order, so the comparison covers the order as well as the choice.
    for (int i = 0; i < page->addressTypeBox()->count(); ++i) names << page->addressTypeBox()->itemText(i);
    // The fake wallet has no taproot support: three types, its default bech32 selected.
    EXPECT_EQ(names, QStringList({"Base58 (Legacy)", "Base58 (P2SH Segwit)", "Native Segwit (Bech32)"}));
    EXPECT_EQ(page->addressTypeBox()->currentText(), "Native Segwit (Bech32)");
    EXPECT_EQ(page->addressTypeBox()->itemData(1, Qt::ToolTipRole).toString(),
              "Compatible with most older wallets, and may result in lower fees than Legacy.");
    // The receive button follows the wallet's ability to hand out addresses.
    EXPECT_FALSE(page->receiveButton()->isEnabled());
}

TEST_F(ReceivePageTest, RequestIsStoredAndShownWithItsUriAndTheFieldsEscaped)
{
    // The label and the message carry markup on purpose: the summary is rich text, and unescaped
    // tags would be taken as formatting.
    request("<b>Bob</b>", 150'000'000, "tea & <i>cake</i>");
    ASSERT_EQ(requests().rowCount(), 1);
    const SendCoinsRecipient& stored{requests().entry(0).recipient};
    const QString address{QString::fromStdString(DestinationToAddress(KeyHashDest(1)))};
    // The request used the first fresh address, the one of seed 1.
    EXPECT_EQ(stored.address, address);
    EXPECT_EQ(stored.label, "<b>Bob</b>");
    EXPECT_EQ(stored.amount, 150'000'000);
    // The form is cleared after the request.
    EXPECT_TRUE(page->labelEdit()->text().isEmpty());
    EXPECT_TRUE(page->messageEdit()->text().isEmpty());

    ReceiveRequestDialog* dialog{lastDialog()};
    ASSERT_TRUE(dialog);
    // Closing the dialog frees it, so the pointer must not be used after a close.
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    // A window title is shown here as plain text, so the label goes in unchanged, tags included.
    EXPECT_EQ(dialog->windowTitle(), "Request payment to <b>Bob</b>");
    EXPECT_FALSE(dialog->qrCode()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    // isVisibleTo asks whether the button would show if the dialog did, so the answer doesn't
    // depend on the dialog being on screen.
    EXPECT_FALSE(dialog->verifyButton()->isVisibleTo(dialog));
    // toPlainText gives the text as rendered: with unescaped markup the label line would read
    // "Label: Bob" and the check below would fail.
    const QString text{dialog->summaryView()->toPlainText()};
    // Markup in the label, the message and the wallet name shows as text.
    EXPECT_TRUE(text.contains("Label: <b>Bob</b>")) << text.toStdString();
    EXPECT_TRUE(text.contains("Message: tea & <i>cake</i>")) << text.toStdString();
    EXPECT_TRUE(text.contains("Wallet: shop")) << text.toStdString();
    EXPECT_TRUE(text.contains("URI: " + GUIUtil::FormatUri(stored))) << text.toStdString();
    EXPECT_TRUE(text.contains("Address: " + address));
    // 150'000'000 / 100'000'000 = 1.5, written with eight decimals.
    EXPECT_TRUE(text.contains("Amount: 1.50000000 VSR")) << text.toStdString();

    dialog->on_btnCopyURI_clicked();
    EXPECT_EQ(QApplication::clipboard()->text(), GUIUtil::FormatUri(stored));
    dialog->on_btnCopyAddress_clicked();
    // The second copy replaces the URI on the clipboard.
    EXPECT_EQ(QApplication::clipboard()->text(), address);
}

TEST_F(ReceivePageTest, EmptyFormStillMakesARequestWithoutAmountLabelOrMessage)
{
    // Zero means that no amount is asked for, the same as an empty field.
    page->amountField()->setValue(0);
    page->on_receiveButton_clicked();
    ASSERT_EQ(requests().rowCount(), 1);
    ReceiveRequestDialog* dialog{lastDialog()};
    ASSERT_TRUE(dialog);
    const QString text{dialog->summaryView()->toPlainText()};
    // A field that isn't filled has no line at all in the summary, not a line with an empty value.
    EXPECT_FALSE(text.contains("Amount:"));
    EXPECT_FALSE(text.contains("Label:"));
    EXPECT_FALSE(text.contains("Message:"));
    EXPECT_EQ(dialog->windowTitle(), "Request payment to " + requests().entry(0).recipient.address);
}

TEST_F(ReceivePageTest, RefusedStoreIsReported)
{
    // The wallet refuses the very next store call.
    wallet->store_calls_left = 0;
    // Has to exist before the request: the message box is modal, and without something to answer
    // it the test would hang.
    const ModalAnswerer answer;
    request("rent", 1'000, "");
    ASSERT_EQ(answer.texts(), QStringList({"The payment request could not be stored in the wallet."}));
    EXPECT_EQ(requests().rowCount(), 0);
    // The form is cleared even though nothing was stored, so the user has to type the request
    // again.
    EXPECT_TRUE(page->labelEdit()->text().isEmpty());
}

TEST_F(ReceivePageTest, KeyGenerationFailureIsReportedAndTheFormCleared)
{
    // With no address to hand out, the request fails before there is anything to store.
    wallet->fresh_addresses.clear();
    const ModalAnswerer answer;
    request("rent", 1'000, "March");
    // The message names the address type picked in the list, here the wallet's default.
    ASSERT_EQ(answer.texts(), QStringList({"Could not generate new bech32 address"}));
    EXPECT_EQ(requests().rowCount(), 0);
    // No dialog is opened for a request that has no address.
    EXPECT_FALSE(lastDialog());
    EXPECT_TRUE(page->labelEdit()->text().isEmpty());
    EXPECT_TRUE(page->messageEdit()->text().isEmpty());
}

TEST_F(ReceivePageTest, LockedWalletWhoseUnlockIsRefused)
{
    // The fake hands out no address while locked; nobody answers the unlock request.
    wallet->passphrase = SecureString{"pw"};
    wallet->locked = true;
    const ModalAnswerer answer;
    request("rent", 1'000, "March");
    // Fresh addresses are still there, so this message shows that the request ended at the lock
    // and not at address generation.
    ASSERT_EQ(answer.texts(), QStringList({"Could not unlock wallet."}));
    EXPECT_EQ(requests().rowCount(), 0);
    EXPECT_FALSE(lastDialog());
    EXPECT_TRUE(wallet->locked);
}

TEST_F(ReceivePageTest, RequestDialogVerifiesOnTheSignerFollowsTheUnitAndCannotSaveAFailedCode)
{
    SendCoinsRecipient request;
    request.address = QString::fromStdString(DestinationToAddress(KeyHashDest(7)));
    request.amount = 150'000'000;
    // Finds the summary by type, so it works on any dialog without a name or accessor.
    const auto summary = [](ReceiveRequestDialog& d) { return d.findChild<QTextEdit*>()->toPlainText(); };
    {
        // Without an external signer the Verify button stays hidden.
        ReceiveRequestDialog dialog;
        // The model is set before the request in each block, so the wallet and the display unit
        // are known when the summary is written.
        dialog.setModel(model.get());
        dialog.setInfo(request);
        // isHidden tells whether the button itself was hidden, which can be asked of a dialog that
        // was never shown.
        EXPECT_TRUE(dialog.findChild<QPushButton*>("btnVerify")->isHidden());
        EXPECT_TRUE(dialog.findChild<QPushButton*>("btnSaveAs")->isEnabled());
        EXPECT_TRUE(summary(dialog).contains("Amount: 1.50000000 VSR")) << summary(dialog).toStdString();
        // A new display unit is shown at once.
        options.changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
        // 150'000'000 units are 1.5 VSR or 1500 mVSR, with five decimals instead of eight. No
        // second setInfo call is made: the dialog follows the change by itself.
        EXPECT_TRUE(summary(dialog).contains("Amount: 1500.00000 mVSR")) << summary(dialog).toStdString();
        // Put back because the options are shared with the dialogs made further down.
        options.changeDisplayUnit(QVariant::fromValue(VessaroUnit::VSR));
    }
    // Set before the next dialog gets its model, so that this dialog offers the Verify button.
    wallet->external_signer = true;
    // Shows an error result coming back from the signer; its text reaches the user unchanged.
    wallet->on_show_address = [&]() -> util::Result<void> { return util::Error{Untranslated("Signer did not respond")}; };
    ReceiveRequestDialog dialog;
    dialog.setModel(model.get());
    dialog.setInfo(request);
    auto* verify{dialog.findChild<QPushButton*>("btnVerify")};
    EXPECT_FALSE(verify->isHidden());
    // In place before the click, which opens a modal error box.
    const ModalAnswerer answer;
    verify->click();
    EXPECT_EQ(answer.titles(), QStringList{"Signer error"});
    EXPECT_EQ(answer.texts(), QStringList{"Signer did not respond"});

    // A message too long for a QR code: its error text instead of the image, and nothing to save.
    request.message = QString(2000, 'm');
    ReceiveRequestDialog long_one;
    long_one.setModel(model.get());
    long_one.setInfo(request);
    // Saving is off because there is no image, while the label in its place carries the reason.
    EXPECT_FALSE(long_one.findChild<QPushButton*>("btnSaveAs")->isEnabled());
    EXPECT_EQ(long_one.findChild<QLabel*>("qr_code")->text(),
              "Resulting URI too long, try to reduce the text for label / message.");
}

TEST_F(ReceivePageTest, CopiesMenuAndRemovalOfSelectedRows)
{
    // One filled field for each request. Newest first, row 0 has the message "note", row 1 the
    // amount 5'000 and row 2 the label "a".
    request("a", 0, "");
    request("", 5'000, "");
    request("", 0, "note");
    ASSERT_EQ(requests().rowCount(), 3);
    // Removes the dialogs these requests opened, so the count further down sees only those opened
    // from the list. findChildren returns its own list, so deleting while looping over it is fine.
    for (auto* dialog : page->findChildren<ReceiveRequestDialog*>()) delete dialog;

    // Without a selection there is nothing to offer, and the menu isn't prepared.
    EXPECT_FALSE(page->prepareMenu());
    EXPECT_FALSE(page->showButton()->isEnabled());
    // Rows of the view: newest first.
    selectRows({0});
    EXPECT_TRUE(page->showButton()->isEnabled());
    EXPECT_TRUE(page->removeButton()->isEnabled());
    ASSERT_TRUE(page->prepareMenu());
    // Actions are found by position, so a new entry placed before the amount shifts the numbers
    // used here.
    const QList<QAction*> actions{page->contextMenu()->actions()};
    EXPECT_FALSE(actions.at(2)->isEnabled()); // label
    EXPECT_TRUE(actions.at(3)->isEnabled());  // message
    EXPECT_FALSE(actions.at(4)->isEnabled()); // amount
    selectRows({1, 2});
    ASSERT_TRUE(page->prepareMenu());
    // An action is enabled when at least one selected row has the field: row 2 has a label and row
    // 1 an amount, but neither has a message.
    EXPECT_TRUE(page->contextMenu()->actions().at(2)->isEnabled());
    EXPECT_FALSE(page->contextMenu()->actions().at(3)->isEnabled());
    EXPECT_TRUE(page->contextMenu()->actions().at(4)->isEnabled());

    page->copyURI();
    // One line for each selected row, with a line break between them and none after the last; a
    // trailing break would give a third, empty part.
    const QStringList uris{QApplication::clipboard()->text().split('\n')};
    ASSERT_EQ(uris.size(), 2);
    EXPECT_FALSE(QApplication::clipboard()->text().endsWith('\n'));

    page->on_showRequestButton_clicked();
    // One dialog for each of the two selected rows.
    EXPECT_EQ(page->findChildren<ReceiveRequestDialog*>().size(), 2);

    // All rows at once, so the removal has to cope with row numbers that shift as rows go.
    selectRows({0, 1, 2});
    page->on_removeRequestButton_clicked();
    EXPECT_EQ(requests().rowCount(), 0);
    // The records in the wallet go together with the rows.
    EXPECT_TRUE(wallet->stored.empty());
}

} // namespace
