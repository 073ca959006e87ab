// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/pairingpage.h>
#include <qt/platformstyle.h>
#include <qt/qrimagewidget.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <netbase.h>

#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {
const std::string ONION_A{"pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion"};
const std::string ONION_B{"sp3k262uwy4r2k3ycr5awluarykdpag6a7y33jxop4cs2lu5uz5sseqd.onion"};

QImage ExpectedCode(const QString& uri)
{
    QRImageWidget widget;
    EXPECT_TRUE(widget.showQrCode(uri));
    return GUIUtil::LabelImage(&widget);
}

TEST(PairingPageTest, FollowsTheOnionAddressOfTheModelInUse)
{
    EnsureGuiResources();
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    PairingPage page;
    page.show();
    EXPECT_EQ(page.onionAddressField()->text(), "(not connected)");
    EXPECT_FALSE(page.onionAddressField()->isEnabled());
    EXPECT_FALSE(page.qrCode()->isVisible());

    ClientModel model{node, nullptr, style.get()};
    page.setClientModel(&model);
    EXPECT_EQ(page.onionAddressField()->text(), "(not connected)");

    // Two onion services: the first in address order is used.
    node.local_addresses[*ResolveHost("1.2.3.4", false)] = {};
    const CNetAddr a{*ResolveHost(ONION_A, false)}, b{*ResolveHost(ONION_B, false)};
    node.local_addresses[a] = {};
    node.local_addresses[b] = {};
    const QString first{QString::fromStdString(std::min(a, b).ToAddressString())};
    Q_EMIT model.networkLocalChanged();
    EXPECT_EQ(page.onionAddressField()->text(), first);
    EXPECT_TRUE(page.onionAddressField()->isEnabled());
    EXPECT_TRUE(page.qrCode()->isVisible());
    EXPECT_EQ(GUIUtil::LabelImage(page.qrCode()), ExpectedCode("vessaro-p2p://" + first));

    // The address goes away.
    node.local_addresses.clear();
    Q_EMIT model.networkLocalChanged();
    EXPECT_EQ(page.onionAddressField()->text(), "(not connected)");
    EXPECT_FALSE(page.qrCode()->isVisible());

    // Another model: the old one's signal no longer reaches the page.
    ScriptedNode other_node;
    ClientModel other{other_node, nullptr, style.get()};
    page.setClientModel(&other);
    node.local_addresses[a] = {};
    Q_EMIT model.networkLocalChanged();
    EXPECT_EQ(page.onionAddressField()->text(), "(not connected)");
    other_node.local_addresses[b] = {};
    Q_EMIT other.networkLocalChanged();
    EXPECT_EQ(page.onionAddressField()->text().toStdString(), b.ToAddressString());
    page.setClientModel(nullptr);
    EXPECT_EQ(page.onionAddressField()->text(), "(not connected)");
}
} // namespace
