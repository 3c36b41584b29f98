/*
 * The sheet: a modal dialog that shows its pages one at a time in a stack, with a watermark or
 * header band and a button row whose presses become calls to the current page's virtuals. It also
 * serves worker threads: their dialogs and log lines reach the GUI thread through a shared gate (a
 * mutex, a condition variable and a serving flag). Workers wait on the gate while the exit
 * question is open. Serving starts in showEvent and stops in close_sheet and in the destructor,
 * which releases every waiting worker. Cancel asks the exit question, asks the page to stop its
 * worker, then polls until the worker has ended before closing. The error list is guarded by its
 * own mutex and capped.
 */
#include "wizard_shell.h"

#include "qt_ui_services.h"
#include "ui_services.h"
#include "wizard_page.h"

#include "error_handler.h"
#include "front_end.h"

#include "tk_exception.h"
#include "tk_logger.h"
#include "tk_unicode.h"
#include "tk_utils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextCursor>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

// Builds a Qt resource path from a numeric id, so 7 gives ":/wizard/7".
QString resource(int id)
{
    return QStringLiteral(":/wizard/%1").arg(id);
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Auto-default is off so that only the button set_buttons makes the default answers Enter, not
// whichever button has focus.
QPushButton* sheet_button(const QString& text, int id, QWidget* parent)
{
    auto* b = with_id(new QPushButton(text, parent), id);
    b->setAutoDefault(false);
    return b;
}

// Also true when no QApplication exists, so calls made before the application is built run inline.
bool on_gui_thread()
{
    return !qApp || QThread::currentThread() == qApp->thread();
}

bool program_ending()
{
    front_end* fe = front_end::try_instance();
    return fe && fe->program_ending();
}

// From a worker this does nothing: the dialog is closed only on the GUI thread. It is noexcept
// because handle_current_exception calls it.
void close_for_end() noexcept
{
    if (wizard_shell* shell = wizard_shell::try_instance()) {
        if (on_gui_thread())
            shell->close_sheet(0);
    }
}

}  // namespace

// Every button and F1 handler runs inside guarded, so an exception thrown by page code is reported
// instead of leaving the event loop. The closing set_buttons(0) leaves Back off and Next shown but
// disabled until a page's activation sets them.
wizard_shell::wizard_shell(std::wstring title, int icon, int watermark_id, int header_id, QWidget* owner)
    : QDialog(owner), sheet_title(std::move(title)), icon_id(icon)
{
    TK_WTRACE(1, L"wizard_shell::ctor(%s)", sheet_title);
    setObjectName(QStringLiteral("sheet"));
    setModal(true);

    watermark = new QLabel(this);
    if (watermark_id)
        watermark->setPixmap(QPixmap(resource(watermark_id)));
    watermark->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Below the picture the band goes on in the picture's last colour, so it
    // reaches the buttons whatever the sheet's height.
    if (!watermark->pixmap().isNull()) {
        const QImage image = watermark->pixmap().toImage();
        const QColor bottom = image.pixelColor(0, image.height() - 1);
        watermark->setStyleSheet(QStringLiteral("background-color: %1;").arg(bottom.name()));
    }
    watermark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    // The header band takes the palette's Base colour as its background.
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    header->setPalette(pal);
    header_title = new QLabel(header);
    QFont bold = header_title->font();
    bold.setBold(true);
    header_title->setFont(bold);
    header_subtitle = new QLabel(header);
    header_subtitle->setIndent(16);
    auto* header_image = new QLabel(header);
    if (header_id)
        header_image->setPixmap(QPixmap(resource(header_id)));
    auto* header_texts = new QVBoxLayout;
    header_texts->addWidget(header_title);
    header_texts->addWidget(header_subtitle);
    header_texts->addStretch();
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(16, 8, 8, 8);
    header_layout->addLayout(header_texts, 1);
    header_layout->addWidget(header_image, 0, Qt::AlignRight | Qt::AlignVCenter);
    header_line = separator(this);

    stack = new QStackedWidget(this);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(header);
    right->addWidget(header_line);
    auto* page_area = new QVBoxLayout;
    page_area->setContentsMargins(16, 12, 16, 12);
    page_area->addWidget(stack, 1);
    right->addLayout(page_area, 1);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(watermark);
    body->addLayout(right, 1);

    back = sheet_button(QStringLiteral("< &Back"), sheet_back_id, this);
    next = sheet_button(QStringLiteral("&Next >"), sheet_next_id, this);
    finish = sheet_button(QStringLiteral("Finish"), sheet_finish_id, this);
    cancel = sheet_button(QStringLiteral("Cancel"), sheet_cancel_id, this);
    help = sheet_button(QStringLiteral("&Help"), sheet_help_id, this);
    finish->hide();
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch();
    buttons->addWidget(back);
    buttons->addWidget(next);
    buttons->addWidget(finish);
    buttons->addSpacing(8);
    buttons->addWidget(cancel);
    buttons->addWidget(help);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(body, 1);
    root->addWidget(separator(this));
    root->addLayout(buttons);
    resize(640, 460);

    connect(back, &QPushButton::clicked, this, [this] { guarded([this] { go(false); }); });
    connect(next, &QPushButton::clicked, this, [this] { guarded([this] { go(true); }); });
    connect(finish, &QPushButton::clicked, this, [this] { guarded([this] { go_finish(); }); });
    connect(cancel, &QPushButton::clicked, this, [this] { guarded([this] { go_cancel(); }); });
    connect(help, &QPushButton::clicked, this, [this] { guarded([this] { go_help(); }); });
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, [this] { guarded([this] { go_help(); }); });

    // tick is not wrapped in guarded here because it guards the page call itself.
    connect(&tick_timer, &QTimer::timeout, this, [this] { tick(); });
    // Every 50 ms the poll checks whether the stopped worker has ended; only go_cancel starts it.
    close_poll.setInterval(50);
    connect(&close_poll, &QTimer::timeout, this, [this] { guarded([this] { poll_close(); }); });
    set_buttons(0);
}

// Serving stops first, so workers blocked in the gate wake up and give up their calls. Pages still
// alive are unparented so that the dialog's child deletion does not destroy them. The QPointers
// skip pages already deleted.
wizard_shell::~wizard_shell()
{
    TK_TRACE(1, "wizard_shell::dtor");
    serve_workers(false);
    initialized.store(false, std::memory_order_release);
    tick_timer.stop();
    close_poll.stop();
    timer_on.store(false, std::memory_order_release);
    if (wait_cursor)
        QApplication::restoreOverrideCursor();
    {
        std::lock_guard<std::mutex> lock(errors_mutex);
        errors.clear();
        errors_added = 0;
    }
    // The pages belong to whoever added them: hand back those still alive.
    for (const QPointer<wizard_page_base>& p : pages) {
        if (p) {
            stack->removeWidget(p);
            p->setParent(nullptr);
        }
    }
    current.store(nullptr, std::memory_order_release);
}

// The order of adding is the order Next and Back walk. A lookup by id finds the first page with
// that id.
void wizard_shell::add_page(wizard_page_base* page)
{
    pages.emplace_back(page);
    stack->addWidget(page);
}

// Deleted pages are left out, so the list can be shorter than the number of pages added.
std::vector<int> wizard_shell::page_ids() const
{
    std::vector<int> ids;
    for (const QPointer<wizard_page_base>& p : pages)
        if (p)
            ids.push_back(p->idd());
    return ids;
}

wizard_page_base* wizard_shell::page(int idd) const
{
    const int i = index_of(idd);
    // Null when no live page has that id.
    return i < 0 ? nullptr : pages[static_cast<std::size_t>(i)].data();
}

int wizard_shell::current_idd() const
{
    wizard_page_base* p = current_page();
    return p ? p->idd() : 0;
}

int wizard_shell::index_of(const wizard_page_base* page) const
{
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == page)
            return static_cast<int>(i);
    return -1;
}

int wizard_shell::index_of(int idd) const
{
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] && pages[i]->idd() == idd)
            return static_cast<int>(i);
    return -1;
}

// Help is enabled only when the page's flags include page_has_help; a null page disables it.
void wizard_shell::set_current_page(wizard_page_base* page)
{
    current.store(page, std::memory_order_release);
    help->setEnabled(page && (page->flags() & page_has_help));
}

// With wiz_finish, Finish takes Next's place and becomes the default. For example, mask 3 enables
// Back and Next, and mask 5 enables Back and shows Finish.
void wizard_shell::set_buttons(int mask)
{
    back->setEnabled(mask & wiz_back);
    if (mask & wiz_finish) {
        next->hide();
        finish->show();
        finish->setEnabled(true);
        next->setDefault(false);
        finish->setDefault(true);
    } else {
        finish->hide();
        next->show();
        next->setEnabled(mask & wiz_next);
        finish->setDefault(false);
        next->setDefault(true);
    }
}

void wizard_shell::enable_button(int id, bool on)
{
    QPushButton* b = button(id);
    TK_TRACE(2, "wizard_shell::enable_button(%08X)", static_cast<unsigned>(id));
    if (b)
        b->setEnabled(on);
}

QPushButton* wizard_shell::button(int id) const
{
    switch (id) {
    case sheet_back_id: return back;
    case sheet_next_id: return next;
    case sheet_finish_id: return finish;
    case sheet_cancel_id: return cancel;
    case sheet_help_id: return help;
    default: return nullptr;
    }
}

// Exterior pages show the watermark and hide the header band and its line; other pages show it the
// other way round.
void wizard_shell::show_page(wizard_page_base* page)
{
    const bool exterior = page->flags() & page_exterior;
    watermark->setVisible(exterior);
    header->setVisible(!exterior);
    header_line->setVisible(!exterior);
    header_title->setText(QString::fromStdWString(page->header_title()));
    header_subtitle->setText(QString::fromStdWString(page->header_subtitle()));
    stack->setCurrentWidget(page);
}

// Walks from index in direction dir until a page accepts activation, skipping deleted pages. Each
// candidate is shown before OnSetActive, so it is current while it decides. The button state is
// captured first because refusing pages may change it. For example, on page 1 pressing Next with
// page 2 refusing and page 3 accepting shows page 3.
void wizard_shell::activate(int index, int dir)
{
    wizard_page_base* left = current_page();
    const bool back_on = back->isEnabled();
    const bool next_on = next->isEnabled();
    const bool finish_shown = !finish->isHidden();
    for (int i = index; i >= 0 && i < static_cast<int>(pages.size()); i += dir) {
        wizard_page_base* p = pages[static_cast<std::size_t>(i)];
        if (!p)
            continue;
        show_page(p);
        if (p->OnSetActive())
            return;
    }
    // Nothing to go to in that direction: the page that was left stays.
    if (left) {
        show_page(left);
        set_current_page(left);
        // Rebuilds the mask from the captured state; a shown Finish wins over Next.
        set_buttons((back_on ? wiz_back : 0) | (finish_shown ? wiz_finish : (next_on ? wiz_next : 0)));
    }
}

// The page is asked where to go before it is asked to leave. A -1 keeps it without calling
// kill_active. A target of 0 moves to the neighbour in that direction. An id not in the sheet
// leaves the current page shown.
void wizard_shell::go(bool forward)
{
    wizard_page_base* p = current_page();
    if (!p || closing)
        return;
    const int target = forward ? p->on_next() : p->on_back();
    if (target == -1 || !p->kill_active())
        return;
    const int from = index_of(p);
    if (target == 0) {
        activate(forward ? from + 1 : from - 1, forward ? +1 : -1);
        return;
    }
    const int to = index_of(target);
    if (to >= 0)
        activate(to, to > from ? +1 : -1);
}

// Finish closes the sheet with 1 only when the page's on_finish agrees.
void wizard_shell::go_finish()
{
    wizard_page_base* p = current_page();
    if (p && !closing && p->on_finish())
        close_sheet(1);
}

// Jumps to a page by id. An unknown id is ignored before the current page is asked to leave, and
// the direction of the search follows the target's position.
void wizard_shell::set_current(int idd)
{
    const int to = index_of(idd);
    if (to < 0)
        return;
    wizard_page_base* p = current_page();
    if (p && !p->kill_active())
        return;
    activate(to, to > index_of(p) ? +1 : -1);
}

// Returns at once while the sheet is closing, when Cancel is disabled, or when the question is
// already open, so repeated Esc or close-box presses ask only once.
void wizard_shell::go_cancel()
{
    if (closing || !cancel->isEnabled() || exit_question_open())
        return;
    wizard_page_base* p = current_page();
    bool yes = false;
    {
        // While the question is open, a worker's box waits and the ticks
        // are dropped, so nothing opens over it and no page moves under it.
        set_exit_question(true);
        // The scope closes the question on every way out of this block, including the early
        // returns and an exception from on_cancel.
        struct question_scope {
            wizard_shell& shell;
            ~question_scope() { shell.set_exit_question(false); }
        } answered{*this};
        yes = p ? p->on_cancel() : question(L"Are you sure you want to exit the wizard?", true);
        if (!yes)
            return;
        // When a worker was running, the sheet does not close yet. The buttons are disabled, a
        // wait cursor is set, and the poll waits for the worker.
        if (p && p->request_worker_stop()) {
            // The sheet closes once the worker has ended; its page's tick or
            // the poll below sees it. Set before the question counts as
            // answered, so that a box a worker waits with is dropped.
            closing = true;
            for (QPushButton* b : {back, next, finish, cancel, help})
                b->setEnabled(false);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            wait_cursor = true;
            close_poll.start();
            return;
        }
    }
    // Reached on Yes when the page has no worker to stop, or when there is no current page.
    close_sheet(0);
}

// The flag changes under the gate's mutex so that a waiting worker cannot check it between the
// change and the notify. Only closing wakes waiters, since none waits for the question to open.
void wizard_shell::set_exit_question(bool open)
{
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        asking_exit.store(open, std::memory_order_release);
    }
    if (!open)
        gate->changed.notify_all();
}

namespace {

// Counts threads blocked in the gate for as long as the object lives, so every way out of the wait
// undoes the increment.
struct waiting_count {
    std::atomic<int>& count;
    explicit waiting_count(std::atomic<int>& c) : count(c) { count.fetch_add(1, std::memory_order_acq_rel); }
    ~waiting_count() { count.fetch_sub(1, std::memory_order_acq_rel); }
    waiting_count(const waiting_count&) = delete;
    waiting_count& operator=(const waiting_count&) = delete;
};

}  // namespace

// Blocks a worker while the question is open and the gate serves. Returns whether the gate still
// serves; false means the sheet has closed and the caller drops its dialog.
bool wizard_shell::wait_exit_question()
{
    std::unique_lock<std::mutex> lock(gate->mutex);
    if (asking_exit.load(std::memory_order_acquire) && gate->serving) {
        waiting_count waiting(waiting_dialogs);
        gate->changed.wait(lock, [this] { return !asking_exit.load(std::memory_order_acquire) || !gate->serving; });
    }
    return gate->serving;
}

bool wizard_shell::serving_workers() const
{
    std::lock_guard<std::mutex> lock(gate->mutex);
    return gate->serving;
}

// notify_all wakes both kinds of waiter: those in wait_exit_question and those in
// hand_to_gui_thread.
void wizard_shell::serve_workers(bool on)
{
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->serving = on;
    }
    gate->changed.notify_all();
}

bool wizard_shell::hand_to_gui_thread(const std::function<void()>& f)
{
    // The call in the queue refers to f on this worker's stack: it runs f
    // only after marking itself begun under the gate's lock, and the worker
    // leaves a call that has not begun only after marking it dropped.
    struct call_state {
        enum { queued, begun, finished, dropped } state = queued;
        std::exception_ptr failure;
    };
    // The copy of the shared gate keeps the mutex and condition alive for the queued call, even if
    // the sheet is destroyed before it runs.
    const std::shared_ptr<worker_gate> g = gate;
    const auto call = std::make_shared<call_state>();
    {
        std::lock_guard<std::mutex> lock(g->mutex);
        if (!g->serving)
            return false;
    }
    // Queues the call on the application object and blocks until it finishes. Gives false without
    // running f when the gate is not serving, or when serving stops before the call begins. An
    // exception thrown by f on the GUI thread is rethrown here on the worker.
    waiting_count waiting(waiting_dialogs);
    QMetaObject::invokeMethod(
        qApp,
        [g, call, &f] {
            {
                std::lock_guard<std::mutex> lock(g->mutex);
                if (call->state == call_state::dropped)
                    return;
                call->state = call_state::begun;
            }
            try {
                f();
            } catch (...) {
                call->failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(g->mutex);
                call->state = call_state::finished;
            }
            g->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(g->mutex);
    g->changed.wait(lock, [&] {
        // A call that has begun is always waited for, since f lives on this worker's stack. Only a
        // call still queued is abandoned when serving stops.
        return call->state == call_state::finished || (call->state == call_state::queued && !g->serving);
    });
    if (call->state != call_state::finished) {
        // Marking the call as dropped under the lock makes the GUI-thread lambda return without
        // touching f when it runs later.
        call->state = call_state::dropped;
        return false;
    }
    lock.unlock();
    if (call->failure)
        std::rethrow_exception(call->failure);
    return true;
}

// Gives whether f ran. On the GUI thread, or with no sheet, it runs f directly and gives true.
// From a worker it loops: wait until the question closes, then check again on the GUI thread. If
// the question has reopened, the outcome stays waiting and the loop repeats. With skip_after_exit,
// a closing sheet skips f and gives false.
bool wizard_shell::run_dialog(const std::function<void()>& f, bool skip_after_exit)
{
    wizard_shell* shell = try_instance();
    if (!shell || on_gui_thread()) {
        // On the GUI thread nothing else can open while the question is:
        // the ticks are dropped and the sheet's buttons are behind it.
        run_on_gui_thread(f);
        return true;
    }
    for (;;) {
        if (!shell->wait_exit_question())
            return false;
        enum { waiting, ran, skipped } outcome = waiting;
        // The question may have opened again since the wait: only the GUI
        // thread can tell for sure.
        if (!run_on_gui_thread([&] {
                if (shell->exit_question_open())
                    return;
                if (skip_after_exit && shell->closing) {
                    outcome = skipped;
                    return;
                }
                outcome = ran;
                f();
            }))
            return false;
        if (outcome != waiting)
            return outcome == ran;
    }
}

// Closes once there is no current page or the page says its worker has ended.
void wizard_shell::poll_close()
{
    wizard_page_base* p = current_page();
    if (!p || p->worker_ended())
        close_after_stop();
}

void wizard_shell::close_after_stop()
{
    // Both the page's tick and the poll can get here; stop_told makes the stop run only once.
    if (stop_told)
        return;
    stop_told = true;
    close_poll.stop();
    kill_timer();
    if (wait_cursor) {
        wait_cursor = false;
        QApplication::restoreOverrideCursor();
    }
    const front_end* fe = front_end::try_instance();
    // worker_stopped is skipped when the whole program is ending, since no box should open then.
    if (!(fe && fe->program_ending())) {
        if (wizard_page_base* p = current_page())
            guarded([p] { p->worker_stopped(); });
    }
    close_sheet(0);
}

// Result 0 marks the sheet as closing, and Finish's 1 does not. Serving stops before done, so
// workers blocked in the gate return false instead of waiting on a closed sheet.
void wizard_shell::close_sheet(int result)
{
    close_poll.stop();
    if (wait_cursor) {
        wait_cursor = false;
        QApplication::restoreOverrideCursor();
    }
    if (result == 0 && !closing)
        closing = true;
    // Nothing serves the workers' calls from here on: the program goes on
    // to join them.
    serve_workers(false);
    done(result);
}

void wizard_shell::go_help()
{
    if (wizard_page_base* p = current_page())
        p->on_help();
}

// Esc goes through the exit question instead of closing the dialog directly.
void wizard_shell::reject()
{
    guarded([this] { go_cancel(); });
}

void wizard_shell::closeEvent(QCloseEvent* event)
{
    // The close box never closes the sheet by itself; go_cancel decides.
    event->ignore();
    guarded([this] { go_cancel(); });
}

void wizard_shell::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Serving resumes on every show, but only the first show activates the first page that
    // accepts.
    serve_workers(true);
    if (started)
        return;
    started = true;
    closing = false;
    guarded([this] { activate(0, +1); });
}

// Starting an already running timer throws an assertion; kill_timer must come before the next
// start.
void wizard_shell::set_timer(int ms)
{
    if (timer_on.exchange(true, std::memory_order_acq_rel))
        throw tk_mail_assertion("g_wiz_sh", 260);
    // Dropped when the sheet has closed: there is nothing to tick for.
    if (!run_on_gui_thread([this, ms] { tick_timer.start(ms); }))
        timer_on.store(false, std::memory_order_release);
}

void wizard_shell::kill_timer()
{
    tick_timer.stop();
    timer_on.store(false, std::memory_order_release);
}

void wizard_shell::tick()
{
    // A tick that arrives while the last one still runs (a box opened in
    // it) is dropped, and so is one while the exit question is open: the
    // page must not move on under the question.
    ++tick_count;
    if (in_tick || exit_question_open())
        return;
    in_tick = true;
    guarded([this] {
        if (wizard_page_base* p = current_page())
            p->on_timer();
    });
    in_tick = false;
}

// Runs once: it sets the window title and icon and centres the sheet over its owner, or over the
// primary screen.
void wizard_shell::init_window()
{
    if (initialized.load(std::memory_order_acquire))
        return;
    setWindowTitle(QString::fromStdWString(sheet_title));
    if (icon_id)
        setWindowIcon(QIcon(resource(icon_id)));
    center_over(*this, parentWidget());
    initialized.store(true, std::memory_order_release);
}

// With no owner and no screen, the area is invalid and the window stays where it is. For a 640x460
// frame on a screen area of (0,0,1920,1040), the centre is (959,519) and the top-left becomes
// (640,290).
void wizard_shell::center_over(QWidget& window, QWidget* owner)
{
    QRect area;
    if (owner)
        area = owner->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(area.center());
        window.move(frame.topLeft());
    }
}

// False when there is no sheet. True from init_window until the destructor resets it.
bool wizard_shell::is_initialized()
{
    TK_TRACE(1, "wizard_shell::is_initialized");
    wizard_shell* shell = try_instance();
    if (!shell) {
        TK_TRACE(1, "Before return false");
        return false;
    }
    TK_TRACE(1, "Singleton has been initialized");
    return shell->initialized.load(std::memory_order_acquire);
}

// Boxes get no owner until the window is set up, so they do not centre over a sheet that is not
// yet placed.
QWidget* wizard_shell::dialog_owner()
{
    return is_initialized() ? try_instance() : nullptr;
}

void wizard_shell::write_log(const std::wstring& text)
{
    TK_WTRACE(1, L"wizard_shell::write_log(%s)", text);
    wizard_shell* shell = try_instance();
    if (!shell)
        return;
    wizard_page_base* page = shell->current_page();
    if (!page)
        return;
    if (on_gui_thread()) {
        append_log(page, text);
        return;
    }
    // Queued on the page: the worker goes on at once, the lines keep their
    // order, and a page gone meanwhile drops them.
    QMetaObject::invokeMethod(
        page, [page, copy = text] { append_log(page, copy); }, Qt::QueuedConnection);
}

void wizard_shell::write_log_ansi(const std::string& text)
{
    write_log(tk_utf8_to_wide(text));
}

void wizard_shell::append_log(wizard_page_base* page, const std::wstring& text)
{
    try {
        auto* box = page->control_as<QPlainTextEdit>(log_box_id);
        if (!box) {
            TK_TRACE(1, "Editbox failed to be initialized");
            return;
        }
        QString shown = qt_display_text(text);
        // characterCount counts one extra character for the closing paragraph separator, hence the
        // -1.
        const int held = box->document()->characterCount() - 1;
        const int room = log_box_cap - held;
        if (room <= 0)
            return;
        // Text past the cap is cut. For a cap of 30000 with 29990 held, a 25-character line keeps
        // 10. A trailing high surrogate is dropped so that a pair is never split. Once the box is
        // full, later text is dropped without notice.
        if (shown.size() > room) {
            shown.truncate(room);
            if (!shown.isEmpty() && shown.back().isHighSurrogate())
                shown.chop(1);
        }
        QTextCursor cursor(box->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(shown);
        box->setTextCursor(cursor);
        box->ensureCursorVisible();
        // on_log is called only after text was actually added.
        page->on_log();
    } catch (...) {
        TK_TRACE(3, "wizard_shell::write_log failed");
    }
}

// The caption gets the sheet's title in front when there is an owner, e.g. title T and word Error
// give "T Error". The answer stays false when the box never ran.
bool wizard_shell::show_box_anywhere(int kind, const wchar_t* word, const std::wstring& text, bool default_no)
{
    bool answer = false;
    // The exit question itself is asked on the GUI thread, as are the
    // questions of the pages; a worker's box waits for the question.
    run_dialog([&] {
        QWidget* owner = dialog_owner();
        std::wstring caption = word;
        if (owner)
            caption = instance()->sheet_title + L" " + caption;
        answer = ui_services::instance()->show_box(static_cast<box_kind>(kind), owner, caption, text, default_no);
    });
    return answer;
}

void wizard_shell::error(const std::wstring& text)
{
    TK_WTRACE(1, L"wizard_shell::error(%s)", text);
    show_box_anywhere(static_cast<int>(box_kind::error), L"Error", text, false);
    tk_wtrace(3, L"%s", text);
}

void wizard_shell::error_ansi(const std::string& text)
{
    error(tk_utf8_to_wide(text));
}

void wizard_shell::message(const std::wstring& text)
{
    TK_WTRACE(1, L"wizard_shell::message(%s)", text);
    show_box_anywhere(static_cast<int>(box_kind::information), L"Message", text, false);
    tk_wtrace(3, L"%s", text);
}

bool wizard_shell::question(const std::wstring& text, bool default_no)
{
    return show_box_anywhere(static_cast<int>(box_kind::question), L"Question", text, default_no);
}

// Maps a help topic to its page; 0 and every unlisted topic give index.html.
std::string wizard_shell::help_page(int topic)
{
    switch (topic) {
    case 1014: return "welcome.html";
    case 1010: return "connection.html";
    case 1013: return "dump-file.html";
    case 1016: return "overwrite.html";
    case 1017: return "tables.html";
    default: return "index.html";
    }
}

void wizard_shell::display_help()
{
    TK_TRACE(1, "wizard_shell::display_help");
    open_help(help_page(0));
}

void wizard_shell::display_help(int topic)
{
    TK_TRACE(1, "wizard_shell::display_help(%d)", topic);
    open_help(help_page(topic));
}

// Runs on the GUI thread. A missing file gives an error box, and a failed open gives a message
// naming the path.
void wizard_shell::open_help(const std::string& page)
{
    run_on_gui_thread([&] {
        ui_services* ui = ui_services::instance();
        const std::string path = ui->help_folder() + "/" + page;
        if (!tk_is_file_exist(path, 0)) {
            error(L"Help file does not exist. Reinstall the program.");
            return;
        }
        // No viewer: the user can still open the page by hand.
        if (!ui->open_url(QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString()))
            message(L"No program could open the help. The help page is the file\r\n" + tk_utf8_to_wide(path));
    });
}

// errors_added counts every call, but the list keeps only the first max_errors texts. With a cap
// of 100 and 150 calls, the size is 100 and the count reported is 150. Returns false for a text
// that was not kept.
bool wizard_shell::add_error(const std::string& text)
{
    std::lock_guard<std::mutex> lock(errors_mutex);
    ++errors_added;
    if (errors.size() >= max_errors)
        return false;
    errors.push_back(text);
    return true;
}

std::size_t wizard_shell::error_count() const
{
    std::lock_guard<std::mutex> lock(errors_mutex);
    return errors.size();
}

std::size_t wizard_shell::errors_reported() const
{
    std::lock_guard<std::mutex> lock(errors_mutex);
    return errors_added;
}

std::vector<std::string> wizard_shell::error_texts() const
{
    std::lock_guard<std::mutex> lock(errors_mutex);
    return errors;
}

// On the GUI thread f runs inline. From a worker, with a sheet, it goes through the gate and can
// give false. Without a sheet, the blocking queued call needs a running event loop and always
// gives true. In every case, an exception from f reaches the caller.
bool wizard_shell::run_on_gui_thread(const std::function<void()>& f)
{
    if (on_gui_thread()) {
        f();
        return true;
    }
    if (wizard_shell* shell = try_instance())
        return shell->hand_to_gui_thread(f);
    // No sheet, hence no worker of its pages: a thread of its own, served
    // by whatever event loop runs.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            try {
                f();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

// Must be called inside a catch handler, since it rethrows the current exception. While the
// program ends, it closes the sheet (on the GUI thread only) and reports nothing.
// tk_final_exception is silent. A tk_exception goes to the error handler, or to a box when there
// is none. A std::exception becomes a box.
void wizard_shell::handle_current_exception() noexcept
{
    if (program_ending()) {
        close_for_end();
        return;
    }
    try {
        try {
            throw;
        } catch (const tk_final_exception&) {
        } catch (const tk_exception& e) {
            if (error_handler* reporter = error_handler::try_instance())
                reporter->handle(e, true);
            else
                error_ansi(e.message);
        } catch (const std::exception& e) {
            error_ansi(e.what());
        }
    } catch (...) {
        if (program_ending()) {
            close_for_end();
            return;
        }
        TK_TRACE(3, "wizard_shell: a failure could not be reported");
        return;
    }
}
