// How the card is drawn: its shadow as the drop shadow effect casts it on every page.
#include "devcarddialog.h"

#include "card_fixture.h"
#include "live_shadow.h"
#include "log_capture.h"

#include <QTranslator>

#include <gtest/gtest.h>

namespace {

class CardPaint : public ::testing::Test {
protected:
    LogCapture log;   // keeps the cards' log lines off the console
};

// Pages in the order of a walk: the shadow follows the page shown, not only the first one.
TEST_F(CardPaint, TheShadowIsTheEffectsOnEveryPageInBothLanguages)
{
    for (bool english : {false, true}) {
        QTranslator translator;
        ASSERT_TRUE(translator.load(english ? ":/tr/tvink_EN.qm" : ":/tr/tvink_zh_CN.qm"));
        QCoreApplication::installTranslator(&translator);
        for (bool up_to_date : {false, true}) {
            _st_DevCardDialog_Cfg cfg = up_to_date ? up_to_date_cfg() : card_cfg();
            cfg.language = english ? 1 : 0;
            cfg.logo = english ? 1 : 0;
            DevCardDialog card(cfg);
            card.show();
            for (int page : {-1, 0, 1, 2, 3, 4, 5, 0, 6, 7, 0}) {
                SCOPED_TRACE(testing::Message() << (english ? "English" : "Chinese") << ", first page "
                                                << (up_to_date ? 0 : 1) << ", page " << page);
                if (page >= 0)
                    card.page_switch(DevCardDialog::EM_WIDGET_PAGE_t(page));
                DevCardDialog reference(cfg);
                reference.show();
                reference.page_switch(DevCardDialog::EM_WIDGET_PAGE_t(page_of(card)));
                const QImage shown = picture(card);
                const QImage expected = through_live_effect(reference);
                EXPECT_TRUE(shown == expected) << differences(shown, expected);
            }
        }
        QCoreApplication::removeTranslator(&translator);
    }
}

} // namespace
