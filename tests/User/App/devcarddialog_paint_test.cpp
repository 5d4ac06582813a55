// How the card is drawn: its shadow as the drop shadow effect casts it on every page, and a
// progress step that paints only what it changed, once the event loop paints.
#include "devcarddialog.h"

#include "card_fixture.h"
#include "live_shadow.h"
#include "log_capture.h"

#include <QPaintEvent>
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

// Collects the areas that the card and its widgets paint, in the card's coordinates.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget& card) : card(card)
    {
        card.installEventFilter(this);
        for (QWidget* widget : card.findChildren<QWidget*>())
            widget->installEventFilter(this);
    }
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            painted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(&card, QPoint()));
        }
        return false;
    }

private:
    QWidget& card;
};

QRect in_card(QWidget& card, const char* name)
{
    QWidget* widget = child(card, name);
    return QRect(widget->mapTo(&card, QPoint()), widget->size());
}

TEST_F(CardPaint, AProgressStepPaintsOnlyTheBarAndItsPercentOnceTheEventLoopPaints)
{
    _st_DevCardDialog_Cfg cfg = card_cfg();
    DevCardDialog card(cfg);
    new HoldWorkerResults(&card);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    card.page_switch(DevCardDialog::EM_PAGE_UPGRADING);
    QCoreApplication::processEvents();

    const QRect bar = in_card(card, "prgBar_Upg");
    const QRegion changed = QRegion(bar) + in_card(card, "lb_Upging_PgValue");
    for (int value : {5, 10, 51, 58, 100}) {
        SCOPED_TRACE(value);
        PaintLog paints(card);
        card.slot_set_upgrade_progressBar_value(value);
        EXPECT_TRUE(paints.painted.isEmpty()) << "painted before the event loop ran";
        QCoreApplication::processEvents();
        EXPECT_EQ(QRegion(bar) - paints.painted, QRegion());
        EXPECT_EQ(paints.painted - changed, QRegion());
    }
}

} // namespace
