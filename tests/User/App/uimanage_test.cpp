#include "uimanage.h"

#include <gtest/gtest.h>

#include <cstring>

// Lays out the card list as open cards would leave it.
struct UiManageTest : public ::testing::Test {
    void SetUp() override { manage = UiManage::get_instance(); }
    void TearDown() override { UiManage::destroy_instance(); }

    void open_card(const char* port)
    {
        UiManage::_st_ui_manage ui{};
        std::strncpy(ui.info.com, port, sizeof ui.info.com - 1);
        manage->ui_list.append(ui);
    }

    UiManage* manage = nullptr;
};

TEST_F(UiManageTest, IsExistsComparesWholePortNames)
{
    EXPECT_FALSE(manage->is_exists("/dev/ttyUSB1"));
    open_card("/dev/ttyUSB10");
    open_card("/dev/ttyACM0");
    EXPECT_TRUE(manage->is_exists("/dev/ttyUSB10"));
    EXPECT_TRUE(manage->is_exists("/dev/ttyACM0"));
    EXPECT_FALSE(manage->is_exists("/dev/ttyUSB1"));
    EXPECT_FALSE(manage->is_exists("/dev/ttyUSB100"));
    EXPECT_FALSE(manage->is_exists("ttyACM0"));
    EXPECT_FALSE(manage->is_exists(""));
}
