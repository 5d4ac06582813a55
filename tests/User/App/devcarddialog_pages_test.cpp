// The card's pages and its walk between them, with results handed to its public slots.
#include "devcarddialog.h"

#include "card_fixture.h"
#include "log_capture.h"
#include "pump.h"

#include <QElapsedTimer>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Page = DevCardDialog::EM_WIDGET_PAGE_t;

// expect_top_bar compares style sheets as whole strings, so these two must match the card's
// character for character, spaces included.
const QString kWhiteBar =
    "QLabel{background-color: rgb(255, 255, 255);border-bottom-right-radius:0px;border-bottom-left-radius:0px;}";
const QString kDarkBar =
    "QLabel{background-color: rgb(9, 7, 35);border-bottom-right-radius:0px;border-bottom-left-radius:0px;}";

// A shown card whose worker's own results are held back.
struct Card {
    explicit Card(_st_DevCardDialog_Cfg cfg) : card(cfg)
    {
        // The filter goes in before the card is shown or clicked, so no queued result can slip
        // past it. Slots the tests call directly are plain function calls and are not held back.
        new HoldWorkerResults(&card);
        card.show();
    }
    DevCardDialog card;
};

// Keeps the cards' log lines off the console.
class CardTest : public ::testing::Test {
protected:
    LogCapture log;
};
using CardFirstPage = CardTest;
using CardMainPage = CardTest;
using CardPages = CardTest;
using CardRoleChoice = CardTest;
using CardRoleChange = CardTest;
using CardUpgrade = CardTest;
using CardTexts = CardTest;
using CardFonts = CardTest;

// isHidden looks at the widget's own flag, not at its ancestors, so it also answers for a widget
// on a page that is not the current one.
bool shown(DevCardDialog& card, const char* name)
{
    return !child(card, name)->isHidden();
}

// White: the bar merges with the page and nothing on it can be clicked.
void expect_top_bar(DevCardDialog& card, bool white, bool maker_logo = false)
{
    // maker_logo chooses which of the two logos a dark bar must show; a white bar must hide both.
    EXPECT_EQ(child<QLabel>(card, "lb_Top")->styleSheet(), white ? kWhiteBar : kDarkBar);
    EXPECT_EQ(shown(card, "pb_Close"), !white);
    EXPECT_EQ(shown(card, "pb_Minimize"), !white);
    EXPECT_EQ(shown(card, "lb_Logo_Varnello"), !white && maker_logo);
    EXPECT_EQ(shown(card, "lb_Logo_ROZU"), !white && !maker_logo);
}

QString upgrading_text(DevCardDialog& card)
{
    return text_of(card, "lb_Upging_NewMcuVer");
}

using Cards = std::vector<std::unique_ptr<Card>>;

// A card and the clicks that take it to the progress page.
struct Walk {
    const char* name;
    _st_DevCardDialog_Cfg cfg;
    // Object names of the buttons, clicked in this order from the card's first page.
    std::vector<const char*> clicks;
};

// The page check is non-fatal because a fatal one cannot be used in a function that returns a
// value; the card is handed back either way.
std::unique_ptr<Card> upgrading(const Walk& walk)
{
    // A widget cannot be copied or moved, so the cards live behind pointers that a vector can
    // hold.
    auto card = std::make_unique<Card>(walk.cfg);
    for (const char* button : walk.clicks)
        click(card->card, button);
    EXPECT_EQ(page_of(card->card), 2) << walk.name;
    return card;
}

// Fails every card's upgrade at once and waits for their retry pages, each no sooner than 500 ms.
void fail_all(Cards& cards)
{
    QElapsedTimer clock;
    // Started before the first failure is handed over, so the time read at the end covers the
    // whole wait.
    clock.start();
    for (auto& card : cards) {
        card->card.slot_upg_finished(false);
        // The failure must not turn the page at once: the progress page stays until the delay has
        // passed.
        EXPECT_EQ(page_of(card->card), 2);
    }
    ASSERT_TRUE(pump_until(
        [&] {
            for (auto& card : cards)
                if (page_of(card->card) != 3)
                    return false;
            return true;
        },
        5000));
    EXPECT_GE(clock.elapsed(), 500);
    for (auto& card : cards)
        expect_top_bar(card->card, false);
}

// Role 2 opens the role choice whatever the versions say. Any other role opens the main page when
// each package version contains the headset's as a substring, or when the package lacks a version,
// and the upgrade question otherwise. So V1.0.1 against V1.0.10 counts as up to date, and an empty
// headset version does too, since every string contains the empty one.
TEST_F(CardFirstPage, RoleChoiceForNoRoleElseMainWhenThePackageContainsBothVersions)
{
    struct Case {
        const char* name;
        int dev_type;
        const char *mcu, *zyv, *new_mcu, *new_zyv;
        int page;
        // Rows that leave this out expect the up-to-date text; rows with an empty package version
        // expect an empty label. It is not read for the other pages.
        const char* latest = "当前为最新版本";   // on the main page
    };
    const Case cases[] = {
        {"no role, versions differ", 2, "V1", "Z1", "V2", "Z2", 6},
        {"no role, versions equal", 2, "V1", "Z1", "V1", "Z1", 6},
        {"no role, no package versions", 2, "V1", "Z1", "", "", 6},
        {"contained, not equal", 0, "V1.0.1", "Z1", "V1.0.10", "Z1", 0},
        {"equal MCU, other radio", 1, "V1.0.1", "Z1", "V1.0.1", "Z2", 1},
        {"other MCU, equal radio", 1, "V1.0.1", "Z1", "V1.0.2", "Z1", 1},
        // The package says nothing to compare with: no upgrade offered, nothing claimed.
        {"empty package versions", 0, "V1", "Z1", "", "", 0, ""},
        {"no package radio version", 1, "V1", "Z1", "V2", "", 0, ""},
        {"empty headset and package versions", 0, "", "", "", "", 0, ""},
        {"empty headset versions", 0, "", "", "V2", "Z2", 0},
        {"case counts", 0, "v1", "Z1", "V1", "Z1", 1},
        {"any other role is tested", 3, "V1", "Z1", "V1", "Z1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _st_DevCardDialog_Cfg cfg = card_cfg(c.dev_type);
        cfg.mcu_ver = c.mcu;
        cfg.zyv_ver = c.zyv;
        cfg.new_mcu_ver = c.new_mcu;
        cfg.new_zyv_ver = c.new_zyv;
        Card card(cfg);
        // Fatal, since the labels checked next belong to the page the card is expected to open on.
        ASSERT_EQ(page_of(card.card), c.page);
        if (c.page == 0) {
            EXPECT_EQ(text_of(card.card, "lb_DevMcuVer"), QString("固件版本：") + c.mcu);
            EXPECT_EQ(text_of(card.card, "lb_LatestMcuVer"), c.latest);
        }
        if (c.page == 1) {
            EXPECT_EQ(text_of(card.card, "lb_Upg_McuVer"), QString("当前固件版本为") + c.mcu);
            EXPECT_EQ(text_of(card.card, "lb_Upg_NewMcuVer"), QString("最新固件版本为") + c.new_mcu);
        }
        expect_top_bar(card.card, false);
    }
}

// Each setting is tried with values beyond 0 and 1 as well. Language 0 alone gives the Chinese
// name, dev_type 0 alone the master badge, logo 1 alone the maker's logo, and ms_func 1 alone lets
// the badge open the role change page.
TEST_F(CardMainPage, NameBadgeLogoAndRoleButtonFollowTheConfiguration)
{
    struct Case {
        int language, dev_type, logo, ms_func;
        bool chinese_name;
        const char* badge;
        QRect place;
        bool maker_logo;
        int page_after_badge;
    };
    // The badge moves and widens with the language, to sit beside the name shown.
    const QRect chinese(323, 56, 100, 30), english(366, 64, 180, 30);
    const Case cases[] = {
        {0, 0, 0, 1, true, "pb_MasterDev", chinese, false, 5},
        {1, 1, 1, 1, false, "pb_SlaveDev", english, true, 5},
        {2, 0, 2, 0, false, "pb_MasterDev", english, false, 0},
        {0, 3, 1, 2, true, "pb_SlaveDev", chinese, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "language " << c.language << ", dev_type " << c.dev_type
                                        << ", logo " << c.logo << ", ms_func " << c.ms_func);
        // Equal versions make the card open on the main page instead of the upgrade question.
        _st_DevCardDialog_Cfg cfg = up_to_date_cfg(c.dev_type);
        cfg.language = c.language;
        cfg.logo = c.logo;
        cfg.ms_func = c.ms_func;
        Card card(cfg);
        ASSERT_EQ(page_of(card.card), 0);
        EXPECT_EQ(shown(card.card, "lb_DevLogoName_CH"), c.chinese_name);
        EXPECT_EQ(shown(card.card, "lb_DevLogoName_EN"), !c.chinese_name);
        const bool master = QString(c.badge) == "pb_MasterDev";
        EXPECT_EQ(shown(card.card, "pb_MasterDev"), master);
        EXPECT_EQ(shown(card.card, "pb_SlaveDev"), !master);
        EXPECT_EQ(child(card.card, c.badge)->geometry(), c.place);
        expect_top_bar(card.card, false, c.maker_logo);
        // Chinese is expected even for languages 1 and 2: no translator is installed here, so the
        // source texts show through.
        EXPECT_EQ(text_of(card.card, "lb_DevMcuVer"), "固件版本：V1.0.3");
        EXPECT_EQ(text_of(card.card, "lb_AppVer"), "V2.5");

        click(card.card, c.badge);
        EXPECT_EQ(page_of(card.card), c.page_after_badge);
    }
}

// Declining the upgrade leads to the main page, which keeps the old version and still announces
// the newer one.
TEST_F(CardMainPage, OutdatedHeadsetIsOfferedThePackageVersion)
{
    Card card(card_cfg());
    click(card.card, "pb_Upg_No");
    ASSERT_EQ(page_of(card.card), 0);
    EXPECT_EQ(text_of(card.card, "lb_DevMcuVer"), "固件版本：V1.0.2");
    EXPECT_EQ(text_of(card.card, "lb_LatestMcuVer"), "有更新：V1.0.3");
}

// Counting down ends on page 0, so the refused values that follow must leave the card exactly
// there. The bar is white on pages 2 and 4, the progress and success pages, and dark on the
// others.
TEST_F(CardPages, PageSwitchReachesEveryPageAndRefusesOtherValues)
{
    Card card(card_cfg());
    for (int p = 7; p >= 0; --p) {
        EXPECT_EQ(card.card.page_switch(Page(p)), 0);
        EXPECT_EQ(page_of(card.card), p);
        expect_top_bar(card.card, p == 2 || p == 4);
    }
    EXPECT_EQ(card.card.page_switch(Page(8)), -1);
    EXPECT_EQ(card.card.page_switch(Page(-1)), -1);
    EXPECT_EQ(page_of(card.card), 0);
}

TEST_F(CardRoleChoice, EachRoleAsksItsQuestionAndNoGoesBack)
{
    Card card(card_cfg(2));
    ASSERT_EQ(page_of(card.card), 6);
    click(card.card, "pb_UnknownDev_M");
    EXPECT_EQ(page_of(card.card), 7);
    EXPECT_EQ(text_of(card.card, "lb_UnknownDev_Chose"), "将耳机设置为主耳机？");
    click(card.card, "pb_UnknownDev_Chose_No");
    EXPECT_EQ(page_of(card.card), 6);
    // The second choice has to replace the question left by the first, on the same label.
    click(card.card, "pb_UnknownDev_S");
    EXPECT_EQ(page_of(card.card), 7);
    EXPECT_EQ(text_of(card.card, "lb_UnknownDev_Chose"), "将耳机设置为从耳机？");
    click(card.card, "pb_UnknownDev_Chose_No");
    EXPECT_EQ(page_of(card.card), 6);
}

// A role the headset does not have is offered as a clickable picture, and the one it has is shown
// as selected. For dev_type 3 neither is present, so both are offered and there is no selected
// picture to click.
TEST_F(CardRoleChange, PresentRoleShowsSelectedAndLeadsBackTheOtherIsOffered)
{
    struct Case {
        int dev_type;
        bool m, s, master, slave;
        const char* selected;  // null: none
    };
    const Case cases[] = {
        {0, true, false, false, true, "pb_MS_M"},
        {1, false, true, true, false, "pb_MS_S"},
        {3, false, false, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dev_type);
        Card card(up_to_date_cfg(c.dev_type));
        // The main page shows the master badge for dev_type 0 alone, so the other roles go through
        // the slave badge.
        click(card.card, c.dev_type == 0 ? "pb_MasterDev" : "pb_SlaveDev");
        ASSERT_EQ(page_of(card.card), 5);
        EXPECT_EQ(shown(card.card, "pb_MS_M"), c.m);
        EXPECT_EQ(shown(card.card, "pb_MS_S"), c.s);
        EXPECT_EQ(shown(card.card, "pb_MS_Master"), c.master);
        EXPECT_EQ(shown(card.card, "pb_MS_Slave"), c.slave);
        expect_top_bar(card.card, false);
        if (c.selected) {
            click(card.card, c.selected);
            EXPECT_EQ(page_of(card.card), 0);
        }
    }
}

// A refused change must leave the card on the question, and a later choice of the other role must
// work as if the first had not been made.
TEST_F(CardRoleChange, ChangeTheWorkerRefusesStaysAndSetsNoFlag)
{
    // Both master versions contain "V0.0.0.0": nothing to install; or the package names none.
    const std::pair<const char*, const char*> refused[] = {{"V0.0.0.0", "V0.0.0.0-b"}, {"", ""}};
    for (const auto& master : refused) {
        SCOPED_TRACE(master.second);
        _st_DevCardDialog_Cfg cfg = card_cfg(2);
        // The first of the pair is the MCU version and the second the radio version; the slave
        // versions stay valid, so the second attempt can start.
        cfg.master_mcu_ver = master.first;
        cfg.master_zyv_ver = master.second;
        Card card(cfg);
        click(card.card, "pb_UnknownDev_M");
        click(card.card, "pb_UnknownDev_Chose_Yes");
        EXPECT_EQ(page_of(card.card), 7);

        // A master flag left set would show the master version here.
        click(card.card, "pb_UnknownDev_Chose_No");
        click(card.card, "pb_UnknownDev_S");
        click(card.card, "pb_UnknownDev_Chose_Yes");
        ASSERT_EQ(page_of(card.card), 2);
        EXPECT_EQ(upgrading_text(card.card), "升级固件版本为VS.8");
    }
}

TEST_F(CardUpgrade, ProgressShowsEachValueAsItComes)
{
    Card card(card_cfg());
    // Sent before the upgrade starts, so that the 0 expected after the click shows a reset and not
    // merely an untouched bar.
    card.card.slot_set_upgrade_progressBar_value(60);
    click(card.card, "pb_Upg_Yes");
    ASSERT_EQ(page_of(card.card), 2);
    expect_top_bar(card.card, true);
    EXPECT_EQ(upgrading_text(card.card), "升级固件版本为V1.0.3");
    auto* bar = child<QProgressBar>(card.card, "prgBar_Upg");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(text_of(card.card, "lb_Upging_PgValue"), "0%");
    // 49 after 51 checks that a smaller value is shown as it comes, not held at the highest so
    // far.
    for (int value : {10, 51, 49, 100}) {
        card.card.slot_set_upgrade_progressBar_value(value);
        EXPECT_EQ(bar->value(), value);
        EXPECT_EQ(text_of(card.card, "lb_Upging_PgValue"), QString::number(value) + "%");
    }
}

// Walks three kinds of upgrade to success: a first role, the present role, and a change of role.
// Each must show the picture for at least 3 seconds, then the main page with the role and version
// just installed, and must be ready for another change.
TEST_F(CardUpgrade, SuccessShowsThePictureThenTheMainPageWithThePackageVersions)
{
    struct Case {
        Walk walk;
        bool master_after;
        QString mcu_after;
        const char* offered_after;  // the other role on the change page
        QString offered_version;
    };
    const std::vector<Case> cases = {
        {{"no role to master", card_cfg(2), {"pb_UnknownDev_M", "pb_UnknownDev_Chose_Yes"}}, true, "VM.7",
         "pb_MS_Slave", "VS.8"},
        {{"present role", card_cfg(0), {"pb_Upg_Yes"}}, true, "V1.0.3", "pb_MS_Slave", "VS.8"},
        {{"master to slave", up_to_date_cfg(0), {"pb_MasterDev", "pb_MS_Slave"}}, false, "VS.8", "pb_MS_Master",
         "VM.7"},
    };
    // The cards wait side by side.
    Cards cards;
    for (const Case& c : cases)
        cards.push_back(upgrading(c.walk));
    // Started before the first result is handed over, so a card's reading is no shorter than its
    // own wait.
    QElapsedTimer clock;
    clock.start();
    for (auto& card : cards) {
        card->card.slot_upg_finished(true);
        EXPECT_EQ(page_of(card->card), 4);
        expect_top_bar(card->card, true);
    }
    // -1 marks a card that is not back on the main page yet.
    std::vector<qint64> main_at(cards.size(), -1);
    ASSERT_TRUE(pump_until(
        [&] {
            bool all = true;
            for (size_t i = 0; i < cards.size(); ++i) {
                // Stores the time of the first poll that finds the card back; later polls leave it
                // alone.
                if (main_at[i] < 0 && page_of(cards[i]->card) == 0)
                    main_at[i] = clock.elapsed();
                all = all && main_at[i] >= 0;
            }
            return all;
        },
        10000));

    for (size_t i = 0; i < cards.size(); ++i) {
        const Case& c = cases[i];
        DevCardDialog& card = cards[i]->card;
        SCOPED_TRACE(c.walk.name);
        EXPECT_GE(main_at[i], 3000);
        // The upper bound lies below the 10000 ms limit of the wait, so a card that returns late
        // fails here by name.
        EXPECT_LT(main_at[i], 8000);
        expect_top_bar(card, false);
        EXPECT_EQ(shown(card, "pb_MasterDev"), c.master_after);
        EXPECT_EQ(shown(card, "pb_SlaveDev"), !c.master_after);
        EXPECT_EQ(text_of(card, "lb_DevMcuVer"), "固件版本：" + c.mcu_after);
        // The version just installed now counts as the headset's own, so nothing newer is
        // announced.
        EXPECT_EQ(text_of(card, "lb_LatestMcuVer"), "当前为最新版本");

        // The new role shows selected; with the flags cleared the other role's version is installed.
        click(card, c.master_after ? "pb_MasterDev" : "pb_SlaveDev");
        ASSERT_EQ(page_of(card), 5);
        EXPECT_TRUE(shown(card, c.master_after ? "pb_MS_M" : "pb_MS_S"));
        click(card, c.offered_after);
        ASSERT_EQ(page_of(card), 2);
        EXPECT_EQ(upgrading_text(card), "升级固件版本为" + c.offered_version);
    }
}

// A retry must repeat the same kind of upgrade: after a failed change from master to slave, Yes
// installs VS.8 again and not the present role's V1.0.3.
TEST_F(CardUpgrade, FailureOffersARetryOfTheSameKind)
{
    struct Case {
        Walk walk;
        QString installing;
    };
    const std::vector<Case> cases = {
        {{"present role", card_cfg(0), {"pb_Upg_Yes"}}, "V1.0.3"},
        {{"change to slave", up_to_date_cfg(0), {"pb_MasterDev", "pb_MS_Slave"}}, "VS.8"},
        {{"change to master", up_to_date_cfg(1), {"pb_SlaveDev", "pb_MS_Master"}}, "VM.7"},
    };
    Cards cards;
    for (const Case& c : cases) {
        cards.push_back(upgrading(c.walk));
        EXPECT_EQ(upgrading_text(cards.back()->card), "升级固件版本为" + c.installing) << c.walk.name;
        // Moves the bar off 0, so that the 0 expected after the retry proves it starts afresh.
        cards.back()->card.slot_set_upgrade_progressBar_value(40);
    }
    // The cards fail together, so the delay before the retry page is waited out once for all of
    // them.
    fail_all(cards);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].walk.name);
        DevCardDialog& card = cards[i]->card;
        click(card, "pb_Upg_Yes_2");
        ASSERT_EQ(page_of(card), 2);
        EXPECT_EQ(upgrading_text(card), "升级固件版本为" + cases[i].installing);
        EXPECT_EQ(child<QProgressBar>(card, "prgBar_Upg")->value(), 0);
    }
}

// Declining the retry returns a headset without a role to the role choice and any other to the
// main page. Role and versions must be those from before the attempt, as nothing was installed.
TEST_F(CardUpgrade, GivingUpReturnsToRoleChoiceOrMainWithVersionsKeptAndFlagsCleared)
{
    struct Case {
        Walk walk;
        int page;
    };
    const std::vector<Case> cases = {
        {{"no role", card_cfg(2), {"pb_UnknownDev_M", "pb_UnknownDev_Chose_Yes"}}, 6},
        {{"master", up_to_date_cfg(0), {"pb_MasterDev", "pb_MS_Slave"}}, 0},
        {{"slave", up_to_date_cfg(1), {"pb_SlaveDev", "pb_MS_Master"}}, 0},
        {{"outdated master", card_cfg(0), {"pb_Upg_Yes"}}, 0},
    };
    Cards cards;
    for (const Case& c : cases)
        cards.push_back(upgrading(c.walk));
    fail_all(cards);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        DevCardDialog& card = cards[i]->card;
        SCOPED_TRACE(c.walk.name);
        click(card, "pb_Upg_No_2");
        ASSERT_EQ(page_of(card), c.page);
        if (c.page == 0) {
            // Compared with the configuration the walk began with: the failed change to slave
            // still shows V1.0.3, not VS.8.
            EXPECT_EQ(text_of(card, "lb_DevMcuVer"), "固件版本：" + c.walk.cfg.mcu_ver);
            EXPECT_EQ(shown(card, "pb_MasterDev"), c.walk.cfg.dev_type == 0);
        } else {
            // A master flag left set would show the master version.
            click(card, "pb_UnknownDev_S");
            click(card, "pb_UnknownDev_Chose_Yes");
            EXPECT_EQ(upgrading_text(card), "升级固件版本为VS.8");
        }
    }
}

// Uses the real path from the worker to the card: the configured port does not exist, so the
// worker fails, and its result arrives as a queued event that needs the event loop to run.
TEST_F(CardUpgrade, TheWorkersFailureReachesTheCard)
{
    _st_DevCardDialog_Cfg cfg = card_cfg();
    DevCardDialog card(cfg);   // the worker's results are not held back
    card.show();
    click(card, "pb_Upg_Yes");
    ASSERT_EQ(page_of(card), 2);
    // The limit leaves ample room for the delay of at least 500 ms before the retry page.
    EXPECT_TRUE(pump_until([&] { return page_of(card) == 3; }, 10000));
}

// By default a QLabel guesses the format and would render these tags. text() returns the raw
// string in either case, so the format itself is checked on every label that takes a variable
// text.
TEST_F(CardTexts, TextsFromOutsideShowAsPlainText)
{
    _st_DevCardDialog_Cfg cfg = card_cfg();
    cfg.mcu_ver = "<b>V1</b>";
    cfg.new_mcu_ver = "<i>V2</i>";
    cfg.app_ver = "<u>A</u>";
    Card card(cfg);
    EXPECT_EQ(text_of(card.card, "lb_Upg_McuVer"), "当前固件版本为<b>V1</b>");
    for (const char* label : {"lb_DevMcuVer", "lb_LatestMcuVer", "lb_AppVer", "lb_Upg_McuVer", "lb_Upg_NewMcuVer",
                              "lb_Upging_NewMcuVer", "lb_Upging_PgValue", "lb_UnknownDev_Chose"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(child<QLabel>(card.card, label)->textFormat(), Qt::PlainText);
    }
}

// Expects an environment without the font files: each logged family is then empty, and the label
// falls back to the default family while keeping its size of 22 pixels.
TEST_F(CardFonts, WithoutTheFontFilesTheDefaultFamilyTakesTheTablesSizes)
{
    _st_DevCardDialog_Cfg cfg = card_cfg();
    DevCardDialog card(cfg);
    QStringList lines;
    // The fixture's capture exists before the card, so it holds what the card logs while it is
    // built; lines with other prefixes are left out.
    for (const QString& line : log.lines())
        if (line.startsWith("msyh_"))
            lines << line;
    EXPECT_EQ(lines, QStringList({"msyh_m = ", "msyh_b = ", "msyh_r = "}));
    const QFont font = child(card, "lb_DevMcuVer")->font();
    // A default-constructed QFont is the application's font, so the check holds whatever family
    // the machine provides.
    EXPECT_EQ(font.family(), QFont().family());
    EXPECT_EQ(font.pixelSize(), 22);
}

} // namespace
