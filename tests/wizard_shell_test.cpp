// The sheet over stub pages: navigation, the buttons, the ways out, help,
// the timer, the log box, the boxes and their captions, and the error list.

#include "wizard_test_support.h"

#include "tk_exception.h"
#include "tk_logger.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace wizard_test;

namespace {

// Fixture for a sheet over stub pages. The pages live in the fixture's vector and reach the sheet
// only as raw pointers. Each test builds its sheet through build() or builds its own.
class sheet_test : public fixture {
protected:
    // A sheet of pages 201 to 205, shown (the first page is active).
    void build(int n = 5)
    {
        // The title "T" comes back as the window title and as the caption prefix checked in later
        // tests. The three numbers are the same ones the watermark test passes.
        shell = std::make_unique<wizard_shell>(L"T", 501, 311, 312);
        for (int i = 0; i < n; ++i) {
            // Ids run from 201 upward in insertion order, so page() can find a page by subtracting
            // 201 from its id.
            pages.push_back(std::make_unique<stub_page>(201 + i));
            shell->add_page(pages.back().get());
        }
    }
    void open() { shell->show(); }
    // page(203) is pages[2]. Only ids that build() made are valid here, because an unknown id
    // indexes past the vector.
    stub_page& page(int idd) { return *pages[static_cast<std::size_t>(idd - 201)]; }
    // A real mouse click goes through the button's signal, the same path a user takes. This
    // differs from calling the sheet's slot directly.
    void click(int id) { QTest::mouseClick(shell->button(id), Qt::LeftButton); }

    // The pages are dropped before the sheet, the same order the looping tests use between their
    // rows.
    ~sheet_test() override
    {
        pages.clear();
        shell.reset();
    }

    std::unique_ptr<wizard_shell> shell;
    std::vector<std::unique_ptr<stub_page>> pages;
};

// One row of the navigation table. It gives the page to start from, which button to press, what
// that page's handler returns, and where the sheet must end.
struct nav_case {
    const char* name;
    int start;            // reached through set_current
    int button;           // sheet_next_id or sheet_back_id
    // Going by the rows: 0 moves to the neighbour in the button's direction, -1 stays, and any
    // other value names a target page id.
    int result;           // of on_next / on_back
    // Pages whose init returns false. The sheet must pass over these pages rather than show them.
    std::vector<int> refusing;
    bool leave_refused;   // kill_active gives no
    int expected;
};

}  // namespace

// Every navigation rule is checked against a freshly built, shown sheet, one table row at a time.
TEST_F(sheet_test, NavigationFollowsTheResultsAndSkipsRefusingPages)
{
    // The direction of a skip follows the target, not the button. In "back to an id backwards
    // skips backwards", 204 returns 202, 202 refuses, and the sheet lands on 201. In "next to an
    // id backwards", Next from 204 to 202 moves back.
    const std::vector<nav_case> cases = {
        {"next 0 goes to the next page", 201, sheet_next_id, 0, {}, false, 202},
        {"next -1 stays", 201, sheet_next_id, -1, {}, false, 201},
        {"next to an id forwards", 201, sheet_next_id, 204, {}, false, 204},
        {"next to an id backwards", 204, sheet_next_id, 202, {}, false, 202},
        {"next to an unknown id stays", 202, sheet_next_id, 999, {}, false, 202},
        {"next skips a refusing page", 201, sheet_next_id, 0, {202}, false, 203},
        {"next to an id skips forwards", 201, sheet_next_id, 203, {203}, false, 204},
        {"next at the last page stays", 205, sheet_next_id, 0, {}, false, 205},
        {"next with every later page refusing stays", 203, sheet_next_id, 0, {204, 205}, false, 203},
        {"kill_active no stays", 201, sheet_next_id, 0, {}, true, 201},
        {"back 0 goes to the previous page", 203, sheet_back_id, 0, {}, false, 202},
        {"back skips a refusing page backwards", 203, sheet_back_id, 0, {202}, false, 201},
        {"back to an id backwards skips backwards", 204, sheet_back_id, 202, {202}, false, 201},
        {"back to a later id forwards", 202, sheet_back_id, 204, {}, false, 204},
        {"back -1 stays", 202, sheet_back_id, -1, {}, false, 202},
        {"back at the first page stays", 201, sheet_back_id, 0, {}, false, 201},
    };
    // Each row rebuilds the sheet. Otherwise a refusing init or a changed result from one row
    // would carry into the next.
    for (const nav_case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        open();
        ASSERT_EQ(shell->current_idd(), 201);
        // The start page is reached directly, so the click below is the only navigation the row
        // measures.
        shell->set_current(c.start);
        ASSERT_EQ(shell->current_idd(), c.start);
        stub_page& from = page(c.start);
        // Both results are set because only the pressed button's handler reads its own.
        from.next_result = c.result;
        from.back_result = c.result;
        // With allow_leave false, kill_active refuses, and the sheet must not move even when the
        // result names a page.
        from.allow_leave = !c.leave_refused;
        for (int r : c.refusing)
            page(r).init = [] { return false; };
        click(c.button);
        EXPECT_EQ(shell->current_idd(), c.expected);
        // The page landed on must also be shown, including when it is the start page the sheet
        // never left.
        EXPECT_TRUE(page(c.expected).isVisible());
        // Teardown mirrors the fixture destructor, so the next row's build() starts from nothing.
        pages.clear();
        shell.reset();
    }
}

// An unknown id leaves both the current page and its init count untouched. The current page is not
// re-entered.
TEST_F(sheet_test, SetCurrentToAnUnknownIdDoesNothing)
{
    build();
    open();
    shell->set_current(202);
    // The init count is taken after the first switch, so only what set_current(777) does is
    // measured.
    const int inits = page(202).inits;
    shell->set_current(777);
    EXPECT_EQ(shell->current_idd(), 202);
    EXPECT_EQ(page(202).inits, inits);
}

// With two pages and the second refusing, Next finds no page. The page that was being left stays
// shown with its Back and Next still enabled.
TEST_F(sheet_test, ThePageThatWasLeftKeepsItsButtonsWhenNothingFollows)
{
    build(2);
    page(202).init = [] { return false; };
    open();
    click(sheet_next_id);
    EXPECT_EQ(shell->current_idd(), 201);
    EXPECT_TRUE(page(201).isVisible());
    EXPECT_TRUE(shell->button(sheet_next_id)->isEnabled());
    EXPECT_TRUE(shell->button(sheet_back_id)->isEnabled());
}

// Each row is a page's button mask and the buttons that must result after activation. The Cancel
// button stays enabled in every row, and the default button is Finish when shown, otherwise Next.
TEST_F(sheet_test, ButtonsMaskAfterActivation)
{
    struct row {
        int buttons;
        bool set_zero;
        bool back, next_shown, next, finish_shown;
    };
    // In the fourth row, the page asks for Back and Next, but its init calls set_buttons(0). Both
    // come out disabled while Next stays shown, so the init's call wins over the page's own mask.
    const row rows[] = {
        {wiz_next, false, false, true, true, false},
        {wiz_back | wiz_next, false, true, true, true, false},
        {wiz_finish, false, false, false, false, true},
        {wiz_back | wiz_next, true, false, true, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "buttons " << r.buttons << (r.set_zero ? ", page_init sets 0" : ""));
        // The three numbers passed as 0 leave no images, which these rows do not look at.
        shell = std::make_unique<wizard_shell>(L"T", 0, 0, 0);
        // The third argument is the page flags, given as none here.
        auto p = std::make_unique<stub_page>(301, r.buttons, 0);
        if (r.set_zero)
            p->init = [this] {
                shell->set_buttons(0);
                return true;
            };
        shell->add_page(p.get());
        shell->show();
        EXPECT_EQ(shell->button(sheet_back_id)->isEnabled(), r.back);
        EXPECT_EQ(shell->button(sheet_next_id)->isVisible(), r.next_shown);
        // Next counts as enabled only when it is also shown. A hidden Next is expected to be false
        // in the next column.
        EXPECT_EQ(shell->button(sheet_next_id)->isEnabled() && r.next_shown, r.next);
        EXPECT_EQ(shell->button(sheet_finish_id)->isVisible(), r.finish_shown);
        QPushButton* def = r.finish_shown ? shell->button(sheet_finish_id) : shell->button(sheet_next_id);
        EXPECT_TRUE(def->isDefault());
        EXPECT_TRUE(shell->button(sheet_cancel_id)->isEnabled());
        // The page is destroyed before the sheet, matching the order used elsewhere.
        p.reset();
        shell.reset();
    }
}

// The Help button follows the current page's page_has_help flag. F1 calls the current page's help
// even on a page without that flag: page 402 still counts one help.
TEST_F(sheet_test, HelpIsEnabledOnlyOnPagesWithHelpAndF1CallsTheCurrentPage)
{
    shell = std::make_unique<wizard_shell>(L"T", 0, 0, 0);
    stub_page with_help(401, wiz_back | wiz_next, page_has_help);
    stub_page without(402, wiz_back | wiz_next, page_exterior);
    shell->add_page(&with_help);
    shell->add_page(&without);
    shell->show();
    shell->activateWindow();
    // The F1 key clicks need the sheet to be the active window, so the test waits for activation
    // before sending them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    EXPECT_TRUE(shell->button(sheet_help_id)->isEnabled());
    click(sheet_help_id);
    EXPECT_EQ(with_help.helps, 1);
    QTest::keyClick(shell.get(), Qt::Key_F1);
    EXPECT_EQ(with_help.helps, 2);
    click(sheet_next_id);
    EXPECT_FALSE(shell->button(sheet_help_id)->isEnabled());
    QTest::keyClick(shell.get(), Qt::Key_F1);
    EXPECT_EQ(without.helps, 1);
    // The F1 on page 402 must not reach page 401, whose count stays at two.
    EXPECT_EQ(with_help.helps, 2);
    // The sheet is reset here because the two pages are locals. The fixture destructor would reach
    // the sheet only after they were gone.
    shell.reset();
}

// Cancel, Esc and the close box each ask the same exit question, with No as the default. Yes hides
// the sheet with result 0. No keeps it shown.
TEST_F(sheet_test, CancelEscAndTheCloseBoxAskTheExitQuestion)
{
    const char* ways[] = {"cancel", "esc", "close box"};
    for (const char* way : ways) {
        for (bool yes : {false, true}) {
            SCOPED_TRACE(testing::Message() << way << (yes ? " yes" : " no"));
            build(2);
            open();
            // The scripted answer is queued before the action, because the question is asked
            // inside the click, key or close.
            ui.answers.push_back(yes);
            // Only the box this action adds is examined, counted from the boxes already recorded.
            const std::size_t asked = ui.boxes().size();
            // The pointer comparison works only because way is taken from the same ways array.
            if (way == ways[0])
                click(sheet_cancel_id);
            else if (way == ways[1])
                QTest::keyClick(shell.get(), Qt::Key_Escape);
            else
                shell->close();
            const auto boxes = ui.boxes();
            ASSERT_EQ(boxes.size(), asked + 1);
            EXPECT_EQ(boxes.back().kind, box_kind::question);
            EXPECT_EQ(boxes.back().text, L"Are you sure you want to exit the wizard?");
            EXPECT_TRUE(boxes.back().default_no);
            EXPECT_EQ(shell->isVisible(), !yes);
            if (yes) {
                EXPECT_EQ(shell->result(), 0);
            }
            pages.clear();
            shell.reset();
        }
    }
}

// With Cancel disabled, Esc and the close box neither close the sheet nor ask the question: no box
// is recorded at all.
TEST_F(sheet_test, WithCancelDisabledEscAndTheCloseBoxDoNothing)
{
    build(1);
    open();
    shell->enable_button(sheet_cancel_id, false);
    QTest::keyClick(shell.get(), Qt::Key_Escape);
    shell->close();
    EXPECT_TRUE(shell->isVisible());
    EXPECT_TRUE(ui.boxes().empty());
}

// Finish closes only when the page's allow_finish says yes. A refused Finish keeps the sheet up,
// and an allowed one closes it with result 1.
TEST_F(sheet_test, FinishClosesWithOneOnlyWhenThePageAllows)
{
    shell = std::make_unique<wizard_shell>(L"T", 0, 0, 0);
    stub_page last(116, wiz_finish, page_exterior);
    last.allow_finish = false;
    shell->add_page(&last);
    shell->show();
    click(sheet_finish_id);
    EXPECT_TRUE(shell->isVisible());
    last.allow_finish = true;
    click(sheet_finish_id);
    EXPECT_FALSE(shell->isVisible());
    EXPECT_EQ(shell->result(), 1);
    shell.reset();
}

// An exception thrown from a page handler is caught inside the sheet's slot, and the sheet stays
// on page 201. A std::runtime_error shows its text in an error box, while tk_final_exception shows
// none, so exactly one box is recorded for the two clicks.
TEST_F(sheet_test, ExceptionsFromPagesNeverLeaveTheSlot)
{
    build(2);
    open();
    page(201).next_fn = []() -> int { throw std::runtime_error("broken page"); };
    click(sheet_next_id);
    page(201).next_fn = []() -> int { throw tk_final_exception(); };
    click(sheet_next_id);
    EXPECT_EQ(shell->current_idd(), 201);
    const auto boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, box_kind::error);
    EXPECT_EQ(boxes[0].text, L"broken page");
}

// invert_chbox returns the box's new checked state. A tristate box that is partially checked
// counts as unchecked, so the first inversion gives Checked and true, the second Unchecked and
// false.
TEST_F(sheet_test, CheckBoxesAndControls)
{
    stub_page p(501);
    // with_id gives the check box the id that the page's control helpers look up by.
    auto* box = with_id(new QCheckBox(QStringLiteral("x"), &p), 1202);
    box->setTristate(true);
    box->setCheckState(Qt::PartiallyChecked);
    EXPECT_TRUE(p.invert_chbox(1202));
    EXPECT_EQ(box->checkState(), Qt::Checked);
    EXPECT_FALSE(p.invert_chbox(1202));
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
    EXPECT_TRUE(p.invert_chbox(1202));
    p.enable_ctrl(1202, false);
    EXPECT_FALSE(box->isEnabled());
    p.enable_ctrl(1202, true);
    EXPECT_TRUE(box->isEnabled());
    p.set_title_font(1202);
    // set_title_font sets a 13-point font that is not bold.
    EXPECT_EQ(box->font().pointSize(), 13);
    EXPECT_FALSE(box->font().bold());
}

// The template's arguments fix the page id, the button mask and the base flags. Passing a title
// and subtitle adds page_has_title and page_has_subtitle on top, and the object name is the id as
// text.
TEST_F(sheet_test, TheTemplateFixesIdButtonsAndFlags)
{
    wizard_page<134, 3, 0x20> p(L"Step 1 of 4", L"Connect to PostgreSQL server");
    EXPECT_EQ(p.idd(), 134);
    EXPECT_EQ(p.buttons(), 3);
    EXPECT_EQ(p.flags(), 0x20 | page_has_title | page_has_subtitle);
    EXPECT_EQ(p.objectName(), QStringLiteral("134"));
}

// Boxes asked before the first activation have no owner and a bare caption such as "Error". After
// show() the caption gets the sheet's title in front ("T Error") and the sheet becomes the owner.
TEST_F(sheet_test, CaptionsAndOwnerBeforeAndAfterTheFirstActivation)
{
    build(1);
    // Two scripted yes answers serve the two questions, one before activation and one after.
    ui.answers = {true, true};
    wizard_shell::error(L"e1");
    wizard_shell::message(L"m1");
    // The second argument of question sets whether No is the default, which b[2] and b[5] check
    // below.
    EXPECT_TRUE(wizard_shell::question(L"q1", true));
    EXPECT_FALSE(wizard_shell::is_initialized());
    open();
    EXPECT_TRUE(wizard_shell::is_initialized());
    wizard_shell::error(L"e2");
    wizard_shell::message(L"m2");
    EXPECT_TRUE(wizard_shell::question(L"q2", false));
    const auto b = ui.boxes();
    ASSERT_EQ(b.size(), 6u);
    const wchar_t* captions[] = {L"Error", L"Message", L"Question", L"T Error", L"T Message", L"T Question"};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i].caption, captions[i]);
        EXPECT_EQ(b[i].owner, i < 3 ? nullptr : static_cast<QWidget*>(shell.get()));
    }
    EXPECT_EQ(b[1].kind, box_kind::information);
    EXPECT_TRUE(b[2].default_no);
    EXPECT_FALSE(b[5].default_no);
}

// init_window acts only once. After the first activation set the title and icon, neither a second
// init_window nor a page change restores the title.
TEST_F(sheet_test, InitWindowActsOnce)
{
    build(2);
    open();
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("T"));
    EXPECT_FALSE(shell->windowIcon().isNull());
    shell->setWindowTitle(QStringLiteral("changed"));
    shell->init_window();
    click(sheet_next_id);
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("changed"));
}

// With no sheet, write_log has nowhere to go and must simply return.
TEST_F(sheet_test, NoShellIsNotInitialized)
{
    EXPECT_FALSE(wizard_shell::is_initialized());
    wizard_shell::write_log(L"nowhere\n");
}

// Text written before any page is active is dropped, not kept for later. After show(), "\r\n" and
// a lone "\r" both become "\n".
TEST_F(sheet_test, WriteLogBeforeAnyPageWritesNothing)
{
    build(1);
    wizard_shell::write_log(L"early\n");
    open();
    EXPECT_TRUE(page(201).log->toPlainText().isEmpty());
    wizard_shell::write_log(L"a\r\nb\rc");
    // write_log_ansi takes bytes. They must show up as the same text QString::fromUtf8 makes of
    // them, appended after "c".
    wizard_shell::write_log_ansi("\xC3\xA9");
    EXPECT_EQ(page(201).log->toPlainText(), QString::fromUtf8("a\nb\nc\xC3\xA9"));
}

// A page built without a log box refuses text both from the GUI thread and from a worker. Each
// refusal leaves one "Editbox failed to be initialized" line in the trace, so exactly two are
// expected, and the next page's box holds only what was written after the switch.
TEST_F(sheet_test, ThePageWithoutALogBoxTakesNothing)
{
    // The trace says where the text went: nowhere.
    const std::string trace = work.file("trace.log");
    tk_logger logger(trace.c_str(), true, 1, false);
    shell = std::make_unique<wizard_shell>(L"T", 0, 0, 0);
    // The fourth argument false builds the page without its log box.
    stub_page bare(601, wiz_next, 0, false);
    stub_page with_log(602);
    shell->add_page(&bare);
    shell->add_page(&with_log);
    shell->show();
    ASSERT_EQ(shell->current_idd(), 601);
    wizard_shell::write_log(L"lost on the GUI thread\n");
    // The worker's write is joined before any event runs, so it can only be sitting in the bare
    // page's queue.
    std::thread worker([] { wizard_shell::write_log(L"lost from a worker\n"); });
    worker.join();
    // The worker's text is queued on the bare page: taken in here.
    QCoreApplication::sendPostedEvents(&bare, QEvent::MetaCall);
    shell->set_current(602);
    wizard_shell::write_log(L"kept\n");
    EXPECT_EQ(with_log.log->toPlainText().toStdString(), "kept\n");
    const std::string traced = tk_test::read_file(trace);
    std::size_t refusals = 0;
    // Each match advances at by one past its start, so the next find cannot return the same
    // occurrence.
    for (std::size_t at = 0; (at = traced.find("Editbox failed to be initialized", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, 2u) << traced;
    shell.reset();
}

// The log box stops at log_box_cap characters. Later text is cut to fit or dropped.
TEST_F(sheet_test, TheLogBoxStopsAtItsCap)
{
    build(1);
    open();
    std::wstring line(99, L'x');
    line += L'\n';
    std::wstring almost;
    // With a cap that is a multiple of 100, cap/100 − 1 lines of 100 characters plus 90 y's leave
    // exactly 10 characters free. Only "0123456789" of the next write fits, and "more" is dropped
    // entirely.
    for (int i = 0; i < log_box_cap / 100 - 1; ++i)
        almost += line;
    almost += std::wstring(90, L'y');
    wizard_shell::write_log(almost);
    wizard_shell::write_log(L"0123456789abcdef");
    wizard_shell::write_log(L"more");
    const QString text = page(201).log->toPlainText();
    EXPECT_EQ(text.size(), log_box_cap);
    EXPECT_TRUE(text.endsWith(QStringLiteral("y0123456789")));
}

// The sheet keeps the first 20 errors. add_error returns true for e0 to e19 and false for e20 to
// e24, which leave the list unchanged.
TEST_F(sheet_test, ErrorsKeepTheFirstTwenty)
{
    build(1);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(shell->add_error("e" + std::to_string(i)), i < 20);
    EXPECT_EQ(shell->error_count(), 20u);
    const auto texts = shell->error_texts();
    EXPECT_EQ(texts.front(), "e0");
    EXPECT_EQ(texts.back(), "e19");
}

// Lines written from a worker go to the page that was current at each call, in order, even if the
// page changes before they are shown.
TEST_F(sheet_test, LinesFromAWorkerArriveInOrderInThePageCurrentAtTheCall)
{
    build(2);
    open();
    // The GUI thread joins the worker without running its event loop: a
    // worker that waited for the GUI would never end.
    std::thread worker([] {
        for (int i = 0; i < 1000; ++i)
            wizard_shell::write_log(L"line " + std::to_wstring(i) + L"\n");
    });
    worker.join();
    // The lines are still queued because the GUI thread has not run its loop since the worker
    // started.
    EXPECT_TRUE(page(201).log->toPlainText().isEmpty());
    shell->set_current(202);
    // The trailing "\n" of the last line makes 1001 blocks, and the split below gives 1001 parts
    // with an empty last one.
    ASSERT_TRUE(wait_for_state([&] { return page(201).log->blockCount() > 1000; }, "the worker's 1000 lines on page 201"));
    const QStringList lines = page(201).log->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 1001);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(lines[i], QStringLiteral("line %1").arg(i));
    // Page 202 became current only after every write, so none of the lines reach it.
    EXPECT_TRUE(page(202).log->toPlainText().isEmpty());
}

// A box asked from a worker is answered from the scripted answers in order, true then false. An
// error from the worker gets the sheet's caption and the sheet as owner, like one from the GUI
// thread.
TEST_F(sheet_test, ABoxAskedFromAWorkerGivesTheScriptedAnswer)
{
    build(1);
    open();
    ui.answers = {true, false};
    std::atomic<int> done{0};
    bool first = false;
    bool second = true;
    std::thread worker([&] {
        first = wizard_shell::question(L"from a worker?", true);
        second = wizard_shell::question(L"again?", true);
        wizard_shell::error(L"worker error");
        done = 1;
    });
    // The GUI thread must keep its events running while the worker asks, unlike the log test. Here
    // the worker waits for each answer, so joining first would hang.
    const bool finished = wait_for_state([&] { return done.load() == 1; }, "the worker's boxes");
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    const auto b = ui.boxes();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2].caption, L"T Error");
    EXPECT_EQ(b[2].owner, shell.get());
}

// set_timer may be called from a worker. A second start while the timer runs throws a level-2
// tk_exception on the calling thread, with the same message tk_mail_assertion("g_wiz_sh", 260)
// carries. After kill_timer, a later set_timer starts it again.
TEST_F(sheet_test, TheTimerTicksTheCurrentPageAndASecondStartRaisesOnTheCaller)
{
    build(1);
    open();
    std::atomic<int> stage{0};
    int level = -1;
    std::string what;
    std::thread worker([&] {
        shell->set_timer(20);
        try {
            shell->set_timer(20);
        } catch (const tk_exception& e) {
            level = e.level;
            what = e.message;
        }
        stage = 1;
    });
    // The GUI loop keeps running while the worker's stage is awaited, so the worker's calls into
    // the sheet can complete before the join.
    const bool finished = wait_for_state([&] { return stage.load() == 1; }, "the worker's first stage");
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(what, tk_mail_assertion("g_wiz_sh", 260).message);
    EXPECT_TRUE(shell->timer_running());
    ASSERT_TRUE(wait_for_state([&] { return page(201).ticks >= 2; }, "two ticks of page 201"));
    // The timer is stopped from inside a tick, the same place a page handler would stop it.
    page(201).timer_fn = [&] { shell->kill_timer(); };
    ASSERT_TRUE(wait_for_state([&] { return !shell->timer_running(); }, "the timer to stop"));
    const int ticks = page(201).ticks;
    // Five periods of the stopped timer, counted by a timer of the same
    // period: none reaches the page.
    int periods = 0;
    // The probe runs at the timer's own period, so five probe ticks give the stopped timer five
    // chances to fire.
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&periods] { ++periods; });
    probe.start();
    ASSERT_TRUE(wait_for_state([&] { return periods >= 5; }, "five periods of 20 ms"));
    EXPECT_EQ(page(201).ticks, ticks);
    shell->set_timer(20);
    EXPECT_TRUE(shell->timer_running());
}

// A tick that arrives while the previous tick's handler still runs is dropped, so ticks never nest
// and the deepest level stays at 1.
TEST_F(sheet_test, ATickWhileTheLastStillRunsIsDropped)
{
    build(1);
    open();
    int depth = 0;
    int deepest = 0;
    page(201).timer_fn = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        // qWait runs the event loop, which is how 10 ms ticks could reach the page inside a 60 ms
        // handler.
        QTest::qWait(60);  // a box open inside the tick
        --depth;
    };
    shell->set_timer(10);
    ASSERT_TRUE(wait_for_state([&] { return page(201).ticks >= 3; }, "three ticks of page 201"));
    shell->kill_timer();
    EXPECT_EQ(deepest, 1);
}

// Cancel with Yes asks the page's worker to stop and marks a close as pending. The sheet then
// keeps polling worker_ended, stays shown with Next disabled, and closes with result 0 only once
// it returns true.
TEST_F(sheet_test, CancelWhileAWorkerRunsClosesOnceItEnded)
{
    // This page overrides the two worker hooks to record the stop request and count the polls.
    // ended lets the test choose when the worker counts as finished.
    struct worker_page : stub_page {
        worker_page() : stub_page(701) {}
        bool request_worker_stop() override
        {
            stop_asked = true;
            return true;
        }
        bool worker_ended() override
        {
            ++polls;
            return ended;
        }
        bool stop_asked = false;
        bool ended = false;
        int polls = 0;
    };
    shell = std::make_unique<wizard_shell>(L"T", 0, 0, 0);
    worker_page p;
    shell->add_page(&p);
    shell->show();
    // One yes answers the exit question that Cancel asks.
    ui.answers = {true};
    click(sheet_cancel_id);
    EXPECT_TRUE(p.stop_asked);
    EXPECT_TRUE(shell->close_pending());
    // The sheet asks again and again and stays while the worker runs.
    ASSERT_TRUE(wait_for_state([&] { return p.polls >= 3; }, "three polls of the worker"));
    EXPECT_TRUE(shell->isVisible());
    EXPECT_FALSE(shell->button(sheet_next_id)->isEnabled());
    p.ended = true;
    ASSERT_TRUE(wait_for_state([&] { return !shell->isVisible(); }, "the sheet to close"));
    EXPECT_EQ(shell->result(), 0);
    shell.reset();
}

// An exterior page shows the 164-pixel-wide watermark and no header image. An interior page shows
// the 49-pixel header image with its title and subtitle labels instead.
TEST_F(sheet_test, ExteriorPagesShowTheWatermarkAndInteriorPagesTheHeaderBand)
{
    shell = std::make_unique<wizard_shell>(L"T", 501, 311, 312);
    stub_page outside(103, wiz_next, page_exterior | page_has_help, false);
    stub_page inside(134);
    shell->add_page(&outside);
    shell->add_page(&inside);
    shell->show();
    // Only visible labels count, since the labels of both layouts stay children of the sheet
    // throughout.
    auto visible_label = [&](const QString& text) {
        for (QLabel* l : shell->findChildren<QLabel*>())
            if (l->text() == text && l->isVisible())
                return true;
        return false;
    };
    // Images are told apart by their pixmap's width, since both sit in plain QLabels.
    auto visible_image_width = [&](int width) {
        for (QLabel* l : shell->findChildren<QLabel*>())
            if (l->isVisible() && !l->pixmap().isNull() && l->pixmap().width() == width)
                return true;
        return false;
    };
    EXPECT_TRUE(visible_image_width(164));   // the watermark
    EXPECT_FALSE(visible_image_width(49));   // the header image
    QTest::mouseClick(shell->button(sheet_next_id), Qt::LeftButton);
    ASSERT_EQ(shell->current_idd(), 134);
    EXPECT_FALSE(visible_image_width(164));
    EXPECT_TRUE(visible_image_width(49));
    EXPECT_TRUE(visible_label(QStringLiteral("Title 134")));
    EXPECT_TRUE(visible_label(QStringLiteral("Subtitle")));
    shell.reset();
}
