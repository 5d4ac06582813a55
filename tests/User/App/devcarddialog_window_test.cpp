// The card as a window: closing, minimising, dragging, Escape, and a close while a result waits.
#include "devcarddialog.h"

#include "card_fixture.h"
#include "log_capture.h"
#include "pump.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each test opens a real card, acts on it through clicks, keys, mouse events or closes, then
// checks whether it went or stayed. The fixture tracks one card at a time with a guarded pointer
// and a spy on its finished signal. open() replaces both, so a loop has to see the previous card
// deleted before it opens the next. The two expect helpers first call settle(), because the signal
// count and the pointer mean little until pending events and deletions have run.
class CardWindow : public ::testing::Test {
protected:
    // A card as the manager opens it: non-modal, deleted on close, shown.
    DevCardDialog* open(_st_DevCardDialog_Cfg cfg = up_to_date_cfg())
    {
        card = new DevCardDialog(cfg);
        card->setModal(false);
        card->setAttribute(Qt::WA_DeleteOnClose);
        // A new spy for each card starts the count at zero, so a signal from an earlier card in
        // the same loop is not counted here.
        finished = std::make_unique<QSignalSpy>(card.data(), &DevCardDialog::signal_Dialog_finished);
        card->show();
        return card;
    }

    // Runs what a closed card leaves for the event loop, its deletion included.
    void settle()
    {
        QCoreApplication::processEvents();
        // processEvents() alone does not carry out a deleteLater() posted outside a running event
        // loop. Without this line a closed card would still exist and the null check would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The address is only compared, not dereferenced: settle() has normally deleted the card by
    // then. The count is asserted first because at(0) needs an entry.
    void expect_closed_once(void* address)
    {
        settle();
        ASSERT_EQ(finished->count(), 1);
        EXPECT_EQ(finished->at(0).at(0).value<void*>(), address);
        EXPECT_TRUE(card.isNull());
    }

    void expect_still_open()
    {
        settle();
        EXPECT_EQ(finished->count(), 0);
        ASSERT_FALSE(card.isNull());
        EXPECT_TRUE(card->isVisible());
    }

    // The guarded pointer is null once the card has deleted itself, so this frees only a card that
    // a test left open, for example after a failed assertion.
    void TearDown() override { delete card.data(); }

    LogCapture log;
    QPointer<DevCardDialog> card;
    std::unique_ptr<QSignalSpy> finished;
};

TEST_F(CardWindow, CloseButtonAndSlotCloseTellTheManagerOnceAndTheCardGoes)
{
    const std::function<void(DevCardDialog*)> closes[] = {
        [](DevCardDialog* c) { click(*c, "pb_Close"); },
        [](DevCardDialog* c) { c->slot_close(); },
    };
    for (const auto& close : closes) {
        DevCardDialog* c = open();
        close(c);
        expect_closed_once(c);
    }
}

TEST_F(CardWindow, SlotCloseEndsTheCardEvenDuringAnUpgrade)
{
    DevCardDialog* c = open(card_cfg());
    click(*c, "pb_Upg_Yes");
    ASSERT_EQ(page_of(*c), 2);
    c->slot_close();
    expect_closed_once(c);
}

TEST_F(CardWindow, OtherClosesAreRefusedWhileTheUpgradeOrItsSuccessShows)
{
    struct Case {
        int page;
        bool closes;
    };
    for (const Case& k : {Case{0, true}, Case{1, true}, Case{3, true}, Case{6, true}, Case{2, false},
                          Case{4, false}}) {
        SCOPED_TRACE(k.page);
        DevCardDialog* c = open();
        c->page_switch(DevCardDialog::EM_WIDGET_PAGE_t(k.page));
        EXPECT_EQ(c->close(), k.closes);
        if (k.closes) {
            expect_closed_once(c);
        } else {
            expect_still_open();
            // A refused close leaves the card alive, and the next open() would overwrite the
            // pointer and leak it.
            delete c;
        }
    }
}

TEST_F(CardWindow, EscapeLeavesTheCardAsItIs)
{
    // Page 0 accepts close() and page 2 refuses it, so staying open on page 0 shows that Escape is
    // ignored in itself.
    for (int page : {0, 2}) {
        SCOPED_TRACE(page);
        DevCardDialog* c = open();
        c->page_switch(DevCardDialog::EM_WIDGET_PAGE_t(page));
        QTest::keyClick(c, Qt::Key_Escape);
        expect_still_open();
        EXPECT_EQ(page_of(*c), page);
        delete c;
    }
}

TEST_F(CardWindow, MinimiseButtonMinimises)
{
    DevCardDialog* c = open();
    click(*c, "pb_Minimize");
    // Qt counts a minimised window as visible, so expect_still_open() holds here too.
    EXPECT_TRUE(c->isMinimized());
    expect_still_open();
}

// Sends a mouse event to a widget of the card as the window system would, at a screen position.
void mouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, QPoint global)
{
    // During a release the button no longer counts as held, so the set of held buttons is empty;
    // otherwise it holds the one button.
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent event(type, local, local, global, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(CardWindow, DraggedByLabelsAndPagesNotByButtons)
{
    struct Case {
        const char* pressed;
        Qt::MouseButton button;
        bool moves;
    };
    const Case cases[] = {
        {"lb_Top", Qt::LeftButton, true},
        {"lb_DevMcuVer", Qt::LeftButton, true},
        {"pg_Main", Qt::LeftButton, true},
        {"lb_DevMcuVer", Qt::RightButton, false},
        {"pb_MasterDev", Qt::LeftButton, false},
    };
    _st_DevCardDialog_Cfg cfg = up_to_date_cfg();
    cfg.ms_func = 0;   // the badge does nothing when clicked
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pressed);
        DevCardDialog* c = open(cfg);
        c->move(100, 100);
        const QPoint start = c->pos();
        QWidget* pressed = child(*c, k.pressed);
        QWidget* label = child(*c, "lb_AppVer");
        const QPoint at = pressed->mapToGlobal(pressed->rect().center());

        mouse(pressed, QEvent::MouseButtonPress, k.button, at);
        // The move goes to another widget than the press, so the drag has to follow the screen
        // position. From (100, 100) the card lands at (130, 140).
        mouse(label, QEvent::MouseMove, k.button, at + QPoint(30, 40));
        EXPECT_EQ(c->pos(), k.moves ? start + QPoint(30, 40) : start);
        mouse(label, QEvent::MouseButtonRelease, k.button, at + QPoint(30, 40));
        // This move comes after the release, so the card must stay at (130, 140) and not follow to
        // (160, 160).
        mouse(label, QEvent::MouseMove, Qt::NoButton, at + QPoint(60, 60));
        EXPECT_EQ(c->pos(), k.moves ? start + QPoint(30, 40) : start);
        delete c;
    }
}

TEST_F(CardWindow, ClosedWhileAResultWaitsTheWaitEndsWithTheCard)
{
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        DevCardDialog* c = open(card_cfg());
        new HoldWorkerResults(c);
        click(*c, "pb_Upg_Yes");
        // Armed before the result is handed over, so the close falls due while that is still being
        // dealt with. With the card as context, the timer's call is dropped if the card is already
        // gone.
        QTimer::singleShot(100, c, &DevCardDialog::slot_close);   // the program ends meanwhile
        c->slot_upg_finished(ok);
        // Running on well past the 100 ms close gives anything still pending time to send a second
        // signal, which the count would show.
        pump_for(ok ? 3300 : 800);
        expect_closed_once(c);
    }
}

} // namespace
