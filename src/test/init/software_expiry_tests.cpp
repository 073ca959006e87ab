// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <common/system.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <node/kernel_notifications.h>
#include <node/warnings.h>
#include <util/translation.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(SoftwareExpiry, ExpiredReplacesSoonButNotTheOtherWay)
{
    const int64_t saved{g_software_expiry_time};
    g_software_expiry_time = 1857151480; // 2028-11-06 19:24:40 UTC
    node::NodeContext node;
    node.shutdown_request = [] { return true; };
    node.warnings = std::make_unique<node::Warnings>();
    node.notifications = std::make_unique<node::KernelNotifications>(node.shutdown_request, node.exit_status, *node.warnings);
    std::vector<std::string> boxes;
    boost::signals2::scoped_connection box{g_node_ui_signals.ConnectThreadSafeMessageBox(
        [&](const bilingual_str& message, const std::string& caption, UiSignalInterface::MessageBoxStyle style) {
            boxes.push_back(caption + "/" + std::to_string(style) + "/" + message.original);
            return true;
        })};

    const std::string soon{"This software expires soon, and may fall out of consensus. Before 2028-11-06, you must "
                           "choose to upgrade or override this expiration."};
    const std::string expired{"This software is expired, and may be out of consensus. You must choose to upgrade or "
                              "override this expiration."};
    WarnSoftwareExpiresSoon(node);
    ASSERT_EQ(node.warnings->GetMessages().size(), 1u);
    EXPECT_EQ(node.warnings->GetMessages()[0].original, soon);
    WarnSoftwareExpired(node);
    ASSERT_EQ(node.warnings->GetMessages().size(), 1u);
    EXPECT_EQ(node.warnings->GetMessages()[0].original, expired);
    WarnSoftwareExpiresSoon(node);
    EXPECT_EQ(node.warnings->GetMessages()[0].original, expired);
    // 0x401: warning icon and OK; 0x402: error icon and OK; neither modal.
    EXPECT_EQ(boxes, (std::vector<std::string>{"Warning/1025/" + soon, "Error/1026/" + expired, "Warning/1025/" + soon}));
    g_software_expiry_time = saved;
}

} // namespace
