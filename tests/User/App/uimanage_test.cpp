// The card manager: the configuration it builds, the cards it opens for probe records and how it
// learns that they are gone. The cards are the real ones, offscreen.
#include "uimanage.h"

#include "devcarddialog.h"
#include "settingmanage.h"
#include "upgvermanage.h"

#include "log_capture.h"
#include "program_dir.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The group name HW-A is shorter than the hardware text record() gives by default, HW-A.2, and the
// tests expect the two to match, while HW-B fits no group. The BS_ entries are expected as the
// master's versions and the PU_ entries as the slave's.
const QByteArray kCatalogue = "[upgrade]\nlist=HW-A\n\n[HW-A]\nBS_MCU_APP=VB1\nBS_ZYV_APP=ZB1\n"
                              "PU_MCU_APP=VP1\nPU_ZYV_APP=ZP1\n";
// Logo differs from the other two numbers, so a logo swapped with the language or MS_Func shows up
// in the comparison.
const QByteArray kSettings = "[Config]\nMS_Func=1\nLanguage=1\nLogo=2\n\n[Version]\nV=V3.1\n";

// The text in a zero-filled field; a text as long as the field fills it without a NUL.
template <size_t N>
void put(char (&field)[N], const char* text)
{
    // Nothing is written after the text, so the field must be zero-filled beforehand. A
    // 17-character text put into a 16-byte field loses its last character and leaves no
    // terminator.
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// Builds the record a scan would deliver for one port. Roles other than 0 and 1 get the k3916-XX
// name, so 2 and 0xFF both stand for a device without a usable role.
_st_dev_probe_info record(const char* port, uint8_t role = 0, const char* hd = "HW-A.2",
                          const char* mcu = "V1", const char* zyv = "Z1")
{
    // The braces zero the whole record, which put() relies on to end its shorter texts.
    _st_dev_probe_info info{};
    put(info.com, port);
    put(info.dev, role == 0 ? "k3916-BS" : role == 1 ? "k3916-PU" : "k3916-XX");
    put(info.mcu, mcu);
    put(info.hd, hd);
    put(info.zyv, zyv);
    info.type = role;
    return info;
}

} // namespace

// Outside the anonymous namespace: the manager's friend.
struct UiManageTest : public ::testing::Test {
    // Both files are written before the manager is fetched, so whatever reads them later in a test
    // finds them. The settings go to disk as Base64, the catalogue as plain text.
    UiManageTest()
    {
        dir_.write("settings/azM5MTYuaW5p", kSettings.toBase64());
        dir_.write("internal_upg/K3916_upg.ini", kCatalogue);
        manage = UiManage::get_instance();
    }
    // Cards go first, while the manager still exists, because a card's end changes the manager's
    // list. The cast yields null for other top-level widgets, and deleting null does nothing.
    // Destroying the singletons then lets the next test begin with new ones.
    ~UiManageTest() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            delete qobject_cast<DevCardDialog*>(w);
        UiManage::destroy_instance();
        UartProbe::destroy_instance();
        UpgVerManage::destroy_instance();
        SettingManage::destroy_instance();
    }

    // Lays out the card list as open cards would leave it.
    void list_card(const char* port)
    {
        // This entry gets a port name but no card, so it suits tests that look at names and not
        // those that touch card().
        UiManage::_st_ui_manage ui{};
        put(ui.info.com, port);
        manage->ui_list.append(ui);
    }
    // Friendship is not inherited by the classes TEST_F derives from this fixture, so test bodies
    // reach the private list through these helpers.
    int listed() const { return manage->ui_list.size(); }
    DevCardDialog* card(int i) const { return manage->ui_list.at(i).dialog; }

    // As a member, the directory is ready before the constructor's body runs and is removed only
    // after the destructor's body has destroyed the singletons.
    ProgramDir dir_{{"settings", "internal_upg"}};
    UiManage* manage = nullptr;
};

namespace {

TEST_F(UiManageTest, IsExistsComparesWholePortNames)
{
    EXPECT_FALSE(manage->is_exists("/dev/ttyUSB1"));
    list_card("/dev/ttyUSB10");
    list_card("/dev/ttyACM0");
    EXPECT_TRUE(manage->is_exists("/dev/ttyUSB10"));
    EXPECT_TRUE(manage->is_exists("/dev/ttyACM0"));
    // The near misses are a prefix of a listed name, a listed name with one more digit, a name
    // without its directory, and the empty text, which a substring search would find in any name.
    EXPECT_FALSE(manage->is_exists("/dev/ttyUSB1"));
    EXPECT_FALSE(manage->is_exists("/dev/ttyUSB100"));
    EXPECT_FALSE(manage->is_exists("ttyACM0"));
    EXPECT_FALSE(manage->is_exists(""));
}

// The expected values are filled by position, so the order matters: {1, 2, 1, 0, ...} means
// ms_func 1, logo 2, language 1, dev_type 0. Logo precedes language here, unlike in kSettings.
struct Cfg {
    int ms_func, logo, language, dev_type;
    const char *com, *mcu, *zyv, *hd, *new_mcu, *new_zyv, *slave_mcu, *slave_zyv, *master_mcu, *master_zyv, *app;
};

void expect_cfg(const _st_DevCardDialog_Cfg& got, const Cfg& want)
{
    EXPECT_EQ(got.ms_func, want.ms_func);
    // The index has no field in Cfg because it must be 0 in each case.
    EXPECT_EQ(got.index, 0);
    EXPECT_EQ(got.logo, want.logo);
    EXPECT_EQ(got.language, want.language);
    EXPECT_EQ(got.dev_type, want.dev_type);
    const struct {
        const char* name;
        const QString& got;
        const char* want;
    } texts[] = {
        {"com", got.com, want.com},
        {"mcu_ver", got.mcu_ver, want.mcu},
        {"zyv_ver", got.zyv_ver, want.zyv},
        {"hd_ver", got.hd_ver, want.hd},
        {"new_mcu_ver", got.new_mcu_ver, want.new_mcu},
        {"new_zyv_ver", got.new_zyv_ver, want.new_zyv},
        {"slave_mcu_ver", got.slave_mcu_ver, want.slave_mcu},
        {"slave_zyv_ver", got.slave_zyv_ver, want.slave_zyv},
        {"master_mcu_ver", got.master_mcu_ver, want.master_mcu},
        {"master_zyv_ver", got.master_zyv_ver, want.master_zyv},
        {"app_ver", got.app_ver, want.app},
    };
    // The name in the message tells which of the eleven texts differs.
    for (const auto& t : texts)
        EXPECT_EQ(t.got.toStdString(), std::string(t.want)) << t.name;
}

// The new versions follow the role: 0 takes the master's pair, 1 the slave's, and any other role
// V0.0.0.0. The slave and master pairs themselves do not depend on the role. Without a fitting
// group all six are empty.
TEST_F(UiManageTest, TheCardConfigurationComesFromTheRecordTheSettingsAndThePackage)
{
    // The firmware text has 17 characters and is cut to V1234567890ABCDE, which fills its field
    // without a NUL. Reading it must stop at the field's size.
    const _st_dev_probe_info full = record("/dev/ttyUSB0", 1, "HW-A.2", "V1234567890ABCDEF", "Z1");
    const struct {
        const char* name;
        _st_dev_probe_info info;
        Cfg want;
    } cases[] = {
        {"master", record("/dev/ttyUSB0", 0),
         {1, 2, 1, 0, "/dev/ttyUSB0", "V1", "Z1", "HW-A.2", "VB1", "ZB1", "VP1", "ZP1", "VB1", "ZB1", "V3.1"}},
        {"slave, a full field", full,
         {1, 2, 1, 1, "/dev/ttyUSB0", "V1234567890ABCDE", "Z1", "HW-A.2", "VP1", "ZP1", "VP1", "ZP1", "VB1",
          "ZB1", "V3.1"}},
        {"no role", record("/dev/ttyUSB0", 2),
         {1, 2, 1, 2, "/dev/ttyUSB0", "V1", "Z1", "HW-A.2", "V0.0.0.0", "V0.0.0.0", "VP1", "ZP1", "VB1", "ZB1",
          "V3.1"}},
        {"no group fits", record("/dev/ttyUSB0", 0, "HW-B"),
         {1, 2, 1, 0, "/dev/ttyUSB0", "V1", "Z1", "HW-B", "", "", "", "", "", "", "V3.1"}},
        {"a role byte read as signed", record("/dev/ttyUSB0", 0xFF),
         {1, 2, 1, -1, "/dev/ttyUSB0", "V1", "Z1", "HW-A.2", "V0.0.0.0", "V0.0.0.0", "VP1", "ZP1", "VB1", "ZB1",
          "V3.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_cfg(dev_card_cfg(c.info), c.want);
    }

    // Destroying the singleton drops any settings it holds, and the folder is gone before the next
    // use. The numbers then fall to 0 and the program version to empty, while the catalogue's
    // versions remain.
    SettingManage::destroy_instance();
    dir_.remove("settings");
    expect_cfg(dev_card_cfg(record("COM3", 0)),
               {0, 0, 0, 0, "COM3", "V1", "Z1", "HW-A.2", "VB1", "ZB1", "VP1", "ZP1", "VB1", "ZB1", ""});
}

// A garbled catalogue names no version: the card offers no upgrade and claims none, and the log
// says why.
TEST_F(UiManageTest, ACatalogueWithoutVersionsOffersNoUpgrade)
{
    // This replaces the constructor's good catalogue before the first card asks for its
    // configuration.
    dir_.write("internal_upg/K3916_upg.ini", QByteArray("K3916\x01\xfe[[upgrade\nlist HW-A\n", 23));
    LogCapture log;
    _st_dev_probe_info info = record("/dev/k3916-a");
    ASSERT_EQ(manage->list_add_node(info), 0);
    DevCardDialog* c = card(0);
    EXPECT_EQ(c->findChild<QStackedWidget*>("stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(c->findChild<QLabel*>("lb_DevMcuVer")->text(), "固件版本：V1");
    EXPECT_EQ(c->findChild<QLabel*>("lb_LatestMcuVer")->text(), "");
    // The inner quotes belong to the logged line, as QDebug puts them around a QString.
    const QString line = "\"The catalogue gives no version for hardware HW-A.2 in role 0\"";
    // One copy of the list is kept so that begin() and end() below belong to the same container.
    const QStringList lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const QString& l) { return l.contains(" : dev_card_cfg ") && l.endsWith(line); }),
              1);
}

TEST_F(UiManageTest, CardsOpenSteppedTwentyPixelsAndOnlyOncePerPort)
{
    LogCapture log;
    _st_dev_probe_info first = record("/dev/k3916-a");
    _st_dev_probe_info second = record("/dev/k3916-b", 1);
    ASSERT_EQ(manage->list_add_node(first), 0);
    ASSERT_EQ(manage->list_add_node(second), 0);
    ASSERT_EQ(listed(), 2);
    DevCardDialog* a = card(0);
    DevCardDialog* b = card(1);
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(a->isModal());
    EXPECT_TRUE(a->testAttribute(Qt::WA_DeleteOnClose));
    // No card is moved here, so the difference is the step the manager gave the second card.
    EXPECT_EQ(b->pos(), a->pos() + QPoint(20, 0));
    EXPECT_EQ(log.count(QString::asprintf("Add a DevCardDialog:%p", static_cast<void*>(a))), 1);
    EXPECT_TRUE(manage->is_exists("/dev/k3916-a"));

    // Whole names: a port whose name holds another's is another port.
    _st_dev_probe_info again = record("/dev/k3916-a", 1);
    _st_dev_probe_info longer = record("/dev/k3916-a1");
    // The other role makes no difference: the port alone decides, and the refused record leaves
    // the list as it was.
    EXPECT_EQ(manage->list_add_node(again), -1);
    EXPECT_EQ(listed(), 2);
    EXPECT_EQ(manage->list_add_node(longer), 0);
    EXPECT_EQ(listed(), 3);
    // Two cards were open when this one was added, so it stands 2 x 20 pixels from the first.
    EXPECT_EQ(card(2)->pos(), a->pos() + QPoint(40, 0));
}

TEST_F(UiManageTest, OnlyTheLastCardToCloseTellsTheWindow)
{
    QSignalSpy all_closed(manage, &UiManage::signal_UiList_all_finished);
    _st_dev_probe_info a = record("/dev/k3916-a");
    _st_dev_probe_info b = record("/dev/k3916-b");
    _st_dev_probe_info c = record("/dev/k3916-c");
    manage->list_add_node(a);
    manage->list_add_node(b);
    // The position is saved now because the card deletes itself once closed.
    const QPoint first = card(0)->pos();
    card(0)->close();
    EXPECT_EQ(all_closed.count(), 0);
    // The entry leaves the list during close(), without events being processed, so index 0 now
    // means the card on port b.
    EXPECT_EQ(listed(), 1);
    EXPECT_FALSE(manage->is_exists("/dev/k3916-a"));

    // One card is open: the next is one step to the right.
    manage->list_add_node(c);
    // The step counts the open cards, not those opened so far: with one open the offset is 1 x 20,
    // where a third step would have been 40.
    EXPECT_EQ(card(1)->pos(), first + QPoint(20, 0));
    card(0)->close();
    EXPECT_EQ(all_closed.count(), 0);
    // The previous close shifted the list again, so this is the card on port c, the last one.
    card(0)->close();
    EXPECT_EQ(all_closed.count(), 1);
    EXPECT_TRUE(manage->list_is_empty());
}

TEST_F(UiManageTest, ACardGoneWithoutItsCloseEventLeavesTheList)
{
    QSignalSpy all_closed(manage, &UiManage::signal_UiList_all_finished);
    _st_dev_probe_info a = record("/dev/k3916-a");
    _st_dev_probe_info b = record("/dev/k3916-b");
    manage->list_add_node(a);
    manage->list_add_node(b);
    QPointer<DevCardDialog> rejected = card(0);

    // As Escape does on a dialog: hidden and, deleted on close, deleted later; no close event.
    rejected->reject();
    // No event loop runs in the test, so the deferred deletion has to be delivered explicitly. The
    // QPointer turns null once the card is destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(rejected.isNull());
    EXPECT_EQ(listed(), 1);
    EXPECT_FALSE(manage->is_exists("/dev/k3916-a"));
    EXPECT_EQ(all_closed.count(), 0);

    // A direct delete involves neither a close event nor a deferred one, and must still empty the
    // list and emit the signal once.
    delete card(0);
    EXPECT_TRUE(manage->list_is_empty());
    EXPECT_EQ(all_closed.count(), 1);
}

TEST_F(UiManageTest, StartAndStop)
{
    LogCapture log;
    manage->Stop();
    EXPECT_EQ(log.count_containing("Not Start"), 1);
    manage->Start();
    manage->Start();
    EXPECT_EQ(log.count_containing("Already started"), 1);

    _st_dev_probe_info a = record("/dev/k3916-a");
    _st_dev_probe_info b = record("/dev/k3916-b");
    manage->list_add_node(a);
    manage->list_add_node(b);
    // These are taken before Stop, since the list is empty afterwards; QPointer makes the
    // destruction visible without touching a dead card.
    QPointer<DevCardDialog> cards[] = {card(0), card(1)};
    QSignalSpy all_closed(manage, &UiManage::signal_UiList_all_finished);
    manage->Stop();
    // Closed, and destroyed before anything the program ends next.
    EXPECT_TRUE(cards[0].isNull());
    // No events are processed between Stop and these checks, so Stop itself must have finished the
    // deletion.
    EXPECT_TRUE(cards[1].isNull());
    EXPECT_TRUE(manage->list_is_empty());
    EXPECT_EQ(all_closed.count(), 1);

    // The earlier repeated Start left an "Already started" line, which would spoil the next count.
    // Its absence shows that Stop made a new Start possible.
    log.clear();
    manage->Start();
    EXPECT_EQ(log.count_containing("Already started"), 0);
    manage->Stop();
}

} // namespace
