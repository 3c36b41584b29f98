// The wizard's sheet: one modal window that shows one page at a time, with
// the header band (or the watermark on exterior pages) and the buttons Back,
// Next or Finish, Cancel and Help. It calls the page virtuals directly (see
// wizard_page.h) and is the one window that workers reach: the progress
// timer, the log box of the current page and the message boxes.
//
// Threads: the sheet lives on the GUI thread. set_timer, write_log and the
// static boxes may be called from a worker: set_timer and the boxes are
// handed to the GUI thread and the worker waits for them, write_log is
// queued (the worker never waits for it). A worker's box also waits while
// the exit question is open, so that one question is open at a time. Once
// the sheet has closed nothing serves the GUI thread's queue any more (the
// program joins its workers next): a worker's call that has not run by then
// is dropped, and so is every later one, so no worker waits for a window
// that will never open. A worker must hold no lock that the GUI thread
// takes while it waits for a box.
#pragma once

#include "tk_singleton.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class wizard_page_base;

// The sheet's buttons, by their ids.
inline constexpr int sheet_back_id = 12323;
inline constexpr int sheet_next_id = 12324;
inline constexpr int sheet_finish_id = 12325;
inline constexpr int sheet_cancel_id = 2;
inline constexpr int sheet_help_id = 9;

// The sheet's result when the start-up fails after the sheet has shown (the
// dump of a quick launch is refused): the program's exit code.
inline constexpr int sheet_start_failed = 255;

// The log box of a page, and what it holds at most.
inline constexpr int log_box_id = 1016;
inline constexpr int log_box_cap = 1000000;

class wizard_shell : public QDialog, public tk_singleton<wizard_shell> {
public:
    static constexpr std::size_t max_errors = 20;

    // The images are the resources ":/wizard/<id>"; 0 means none.
    wizard_shell(std::wstring title, int icon_id, int watermark_id, int header_id, QWidget* owner = nullptr);
    ~wizard_shell() override;

    // Adds a page in the sheet's order; the caller keeps owning it and
    // destroys it before or after the sheet.
    void add_page(wizard_page_base* page);
    std::vector<int> page_ids() const;
    wizard_page_base* page(int idd) const;
    // The page activated last, or null before the first activation.
    wizard_page_base* current_page() const { return current.load(std::memory_order_acquire); }
    int current_idd() const;
    // Set by the page framework at each activation.
    void set_current_page(wizard_page_base* page);

    // 1 enables Back, 2 enables Next, 4 shows Finish in place of Next.
    void set_buttons(int mask);
    // Enables a sheet button by id (2 Cancel, 9 Help, or the others).
    void enable_button(int id, bool on);
    // Leaves the current page and activates the page with that id; an id
    // not in the sheet does nothing.
    void set_current(int idd);

    // Starts the progress timer, from any thread; raises the internal error
    // when it runs already.
    void set_timer(int ms);
    // Stops it; GUI thread.
    void kill_timer();
    bool timer_running() const { return timer_on.load(std::memory_order_acquire); }
    // The timer's ticks so far, those dropped included.
    std::uint64_t ticks_seen() const { return tick_count; }

    // The title, icon and position; acts once.
    void init_window();
    // False with no shell.
    static bool is_initialized();
    // The owner of boxes and dialogs: the sheet once initialised, else none
    // (the dialog is then centred on the screen).
    static QWidget* dialog_owner();
    // Centres a window over its owner, or over the screen without one.
    static void center_over(QWidget& window, QWidget* owner);
    const std::wstring& title() const { return sheet_title; }

    // Appends to the log box (1016) of the page current at the call; does
    // nothing before the first activation.
    static void write_log(const std::wstring& text);
    static void write_log_ansi(const std::string& text);

    // Boxes with the captions "<title> Error", ... once initialised, the
    // bare words before. error and message also write the text to the log.
    static void error(const std::wstring& text);
    static void error_ansi(const std::string& text);
    static void message(const std::wstring& text);
    static bool question(const std::wstring& text, bool default_no);

    // Runs f, which opens a box or a dialog, on the GUI thread, one window
    // at a time: from a worker, while the exit question is open, it waits
    // until the question has been answered. After a Yes to it the user is
    // leaving, so f is not run when skip_after_exit is set; nor once the
    // sheet has closed. Gives whether f ran.
    static bool run_dialog(const std::function<void()>& f, bool skip_after_exit = true);
    // True while the exit question is open.
    bool exit_question_open() const { return asking_exit.load(std::memory_order_acquire); }
    // Workers that wait for the GUI thread: for the exit question's answer,
    // or for a call it has not run yet.
    int dialogs_waiting() const { return waiting_dialogs.load(std::memory_order_acquire); }
    // False once the sheet has closed: workers' calls are dropped.
    bool serving_workers() const;

    // Opens the help page of a topic (none: the index).
    static void display_help();
    static void display_help(int topic);
    // The help page's file name of a topic.
    static std::string help_page(int topic);

    // The run's error texts: the first max_errors are kept, the others
    // counted.
    bool add_error(const std::string& text);
    std::size_t error_count() const;
    std::vector<std::string> error_texts() const;
    // Every error text added, those not kept included.
    std::size_t errors_reported() const;

    // True after Yes to the exit question while a worker still runs.
    bool close_pending() const { return closing; }
    // Closes the sheet with the result (idempotent).
    void close_sheet(int result);
    // After Yes to the exit question, once the stopped worker has ended:
    // the page tells what the stop left (worker_stopped), then the sheet
    // closes with 0. Acts once.
    void close_after_stop();

    // Runs f on the GUI thread: directly there; from a worker the call is
    // queued and the worker waits for it, unless the sheet closes before f
    // has begun, which drops it. Gives whether f ran; what f throws is
    // rethrown on the calling thread.
    static bool run_on_gui_thread(const std::function<void()>& f);

    // Runs f so that nothing it throws leaves: the stop is ignored, a
    // tk_exception goes to the reporter, another exception to an error
    // box, anything else is traced; a throw while the program is ending
    // closes the sheet. For slots, ticks and queued calls.
    template <typename F>
    static void guarded(F&& f) noexcept
    {
        try {
            f();
        } catch (...) {
            handle_current_exception();
        }
    }
    static void handle_current_exception() noexcept;

    // The buttons, for the pages and the tests.
    QPushButton* button(int id) const;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static void append_log(wizard_page_base* page, const std::wstring& text);
    static bool show_box_anywhere(int kind, const wchar_t* word, const std::wstring& text, bool default_no);
    static void open_help(const std::string& page);

    int index_of(const wizard_page_base* page) const;
    int index_of(int idd) const;
    void show_page(wizard_page_base* page);
    // Activates the page at index, or its neighbours in direction dir (+1
    // or -1) when it refuses.
    void activate(int index, int dir);
    // Next (forward) or Back: the page's answer, its leave, the target.
    void go(bool forward);
    void go_finish();
    void go_cancel();
    void go_help();
    void tick();
    void poll_close();
    void set_exit_question(bool open);
    // A worker's wait while the exit question is open; false when the sheet
    // closed meanwhile.
    bool wait_exit_question();
    // A worker's call of f on the GUI thread; false when it was dropped.
    bool hand_to_gui_thread(const std::function<void()>& f);
    // The sheet has closed (false) or shows again (true).
    void serve_workers(bool on);

    std::wstring sheet_title;
    int icon_id;
    std::vector<QPointer<wizard_page_base>> pages;
    std::atomic<wizard_page_base*> current{nullptr};
    std::atomic<bool> initialized{false};
    std::atomic<bool> timer_on{false};
    bool in_tick = false;
    bool started = false;
    bool closing = false;
    bool wait_cursor = false;
    bool stop_told = false;
    std::atomic<bool> asking_exit{false};
    std::atomic<int> waiting_dialogs{0};
    std::uint64_t tick_count = 0;
    // What workers wait on: the exit question and the GUI thread's calls.
    // Shared with the calls in the GUI thread's queue, which may run after
    // the shell has gone.
    struct worker_gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool serving = true;
    };
    std::shared_ptr<worker_gate> gate = std::make_shared<worker_gate>();

    QTimer tick_timer;
    QTimer close_poll;

    QLabel* watermark = nullptr;
    QWidget* header = nullptr;
    QFrame* header_line = nullptr;
    QLabel* header_title = nullptr;
    QLabel* header_subtitle = nullptr;
    QStackedWidget* stack = nullptr;
    QPushButton* back = nullptr;
    QPushButton* next = nullptr;
    QPushButton* finish = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* help = nullptr;

    mutable std::mutex errors_mutex;
    std::vector<std::string> errors;
    std::size_t errors_added = 0;
};
