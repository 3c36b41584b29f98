// The welcome, connection and dump-file pages, the overwrite dialog and the
// table page, driven through the real sheet over run_wizard with the
// scripted desktop; nothing here needs the server.

#include "wizard_page_driving.h"

#include "converter_fakes.h"
#include "run_wizard.h"

#include "dmx_sel_tables_page.h"
#include "overwrite_dlg2.h"
#include "pgs_settings_page.h"
#include "sel_file_page.h"
#include "welcome_page.h"

#include "ora_dump_reader.h"
#include "velconv_convertor.h"

#include "tk_unicode.h"
#include "tk_utils.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

using namespace wizard_test;

namespace {

// The sheet (or a dialog) as a picture for a person to look at.
void screenshot(QWidget& w, const char* name)
{
    // Creates the screenshot folder before saving, because saving into a missing directory fails;
    // mkpath also succeeds when the folder already exists.
    QDir().mkpath(QStringLiteral(VELC_SCREENSHOT_DIR));
    // VELC_SCREENSHOT_DIR is a string-literal macro, so it joins "/" at compile time, and the file
    // name is appended at run time.
    const QString path = QStringLiteral(VELC_SCREENSHOT_DIR "/") + QString::fromUtf8(name);
    const QPixmap picture = w.grab();
    // ASSERT_TRUE returns from this void helper on a failed save, so the size check below runs
    // only when a file was written.
    ASSERT_TRUE(picture.save(path, "PNG")) << name;
    // Reading the file back checks the PNG on disk rather than the pixmap in memory: a 600x400
    // widget must give a 600x400 image.
    const QImage image(path);
    EXPECT_EQ(image.size(), w.size()) << name;
}

// Collects the rows of the list widget whose object name is the decimal id, in display order. The
// page must hold such a list, because controls are found by their numeric id as a name.
std::vector<std::wstring> list_texts(QWidget* page, int id)
{
    std::vector<std::wstring> out;
    auto* list = page->findChild<QListWidget*>(QString::number(id));
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text().toStdWString());
    return out;
}

// Adds nothing to pages_fixture. It only gives these tests their own suite name.
class pages_test : public pages_fixture {};

}  // namespace

// ---------------------------------------------------------------- welcome

TEST_F(pages_test, TheWelcomePageShowsItsControlsAndTheLinkOpensTheMakersSite)
{
    // run_sheet calls the lambda with the live sheet. Checks after run_sheet see what the scripted
    // desktop recorded over the whole run.
    run_sheet([&](wizard_shell& shell) {
        EXPECT_EQ(shell.current_idd(), 103);
        // The sheet's page order: welcome 103, connection 134, dump file 105, tables 127, with
        // 108, 107 and 116 in between and after them.
        EXPECT_EQ(shell.page_ids(), (std::vector<int>{103, 134, 105, 108, 127, 107, 116}));
        wizard_page_base* page = shell.current_page();
        EXPECT_EQ(page->control_as<QLabel>(welcome_title_id)->text().toStdString(),
                  "Welcome to Velmora to PostgreSQL Conversion Wizard\n");
        EXPECT_EQ(page->control_as<QLabel>(welcome_title_id)->font().pointSize(), 13);
        EXPECT_EQ(page->control_as<QPushButton>(welcome_load_id)->text().toStdString(), "&Load Settings...");
        auto* link = page->control_as<QLabel>(welcome_link_id);
        EXPECT_EQ(link->toolTip().toStdString(), "https://fennick.example/");
        EXPECT_NE(link->text().indexOf(QStringLiteral("Fennick")), -1);
        // Emitting the signal drives the same handler a click on the link would, without finding
        // the link text on screen.
        emit link->linkActivated(QStringLiteral("https://fennick.example/"));
        // The welcome page is first, so Back is disabled while Help is available.
        EXPECT_FALSE(shell.button(sheet_back_id)->isEnabled());
        EXPECT_TRUE(shell.button(sheet_help_id)->isEnabled());
        screenshot(shell, "welcome.png");
    });
    // The scripted desktop records each URL it is asked to open. Exactly one entry, the link's
    // target, shows the handler passed it on.
    EXPECT_EQ(ui.urls(), std::vector<std::string>{"https://fennick.example/"});
}

TEST_F(pages_test, LoadingAProfileAppliesItsSettingsToThePagesThatFollow)
{
    const std::string profile = work.file("p.velc");
    // An INI-style profile with CRLF line ends. Its generic section sets the dump and database
    // names, and its pgs section sets the connection.
    tk_test::write_file(profile, "[Generic settings]\r\nsrc=/d/exp.dmp\r\ndest=target\r\n"
                                 "[pgs settings]\r\nhost=db.example\r\nuser=alice\r\nport=5433\r\n");
    // Queues the answer the next file dialog returns, so Load Settings picks this profile without
    // a person.
    ui.file_answers.push_back(QString::fromStdString(profile).toStdWString());
    run_sheet([&](wizard_shell& shell) {
        // Load applies the profile to the converter while still on the welcome page. The later
        // pages read those values when they are activated.
        click(shell.current_page(), welcome_load_id);
        shell.set_current(134);
        wizard_page_base* page = shell.current_page();
        // A host in the profile selects the remote radio, and that radio is what enables the host
        // edit.
        EXPECT_TRUE(page->control_as<QRadioButton>(conn_remote_id)->isChecked());
        EXPECT_TRUE(edit(page, conn_host_id)->isEnabled());
        EXPECT_EQ(text_of(page, conn_host_id), "db.example");
        EXPECT_EQ(text_of(page, conn_user_id), "alice");
        EXPECT_EQ(text_of(page, conn_port_id), "5433");
        shell.set_current(105);
        EXPECT_EQ(text_of(shell.current_page(), file_src_id), "/d/exp.dmp");
        EXPECT_EQ(text_of(shell.current_page(), file_dest_id), "target");
    });
    // Each file dialog's parameters are recorded, so the single Load gives exactly one request.
    const auto requests = ui.file_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, L"Select Profile File");
    EXPECT_EQ(requests[0].filters,
              (std::vector<file_filter>{{L"Profile Files (.velc)", L"*.velc"}, {L"All Files (*.*)", L"*.*"}}));
    // The profile dialog starts in the user's home folder and proposes no file name.
    EXPECT_EQ(requests[0].folder, tk_get_user_home_wpath());
    EXPECT_EQ(requests[0].name, L"");
}

TEST_F(pages_test, AProfileThatFailsOrIsNoProfileIsShownAndTheWizardGoesOn)
{
    struct row {
        const char* name;
        std::string content;
        std::wstring text;
    };
    // Each row is a bad profile and the text its error box must contain. Every row must leave the
    // welcome page current and the sheet open.
    const std::vector<row> rows = {
        {"a refused mode", "[Generic settings]\r\nmode=x\r\n", L"Invalid merge/overwrite mode"},
        {"a pair before the first header", "user=early\r\n[pgs settings]\r\nuser=pair\r\n",
         L"Profile cannot be loaded. Please verify the file is a valid profile."},
        {"a missing file", "", L"Profile does not exist. Please verify the correct path/name was given."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The row's index, taken from its distance into rows, gives distinct names: bad-0.velc,
        // bad-1.velc, bad-2.velc.
        const std::string profile = work.file(std::string("bad-") + std::to_string(&r - rows.data()) + ".velc");
        // An empty content writes no file at all, which gives the missing-file row.
        if (!r.content.empty())
            tk_test::write_file(profile, r.content);
        ui.file_answers.push_back(QString::fromStdString(profile).toStdWString());
        // Boxes pile up across rows, so before marks where this row's first box lands.
        const std::size_t before = ui.boxes().size();
        // The converter starts with user "earlier". Finding it unchanged proves a failed load
        // applied nothing, e.g. not the second row's "user=pair".
        prepare = [](velconv_convertor& c) { c.user = "earlier"; };
        run_sheet([&](wizard_shell& shell) {
            click(shell.current_page(), welcome_load_id);
            EXPECT_EQ(shell.current_idd(), 103);
            EXPECT_TRUE(shell.isVisible());
            shell.set_current(134);
            EXPECT_EQ(text_of(shell.current_page(), conn_user_id), "earlier");
        });
        const auto boxes = ui.boxes();
        // At least one new box is required, not exactly one, because more boxes may follow the
        // error during the run.
        ASSERT_GE(boxes.size(), before + 1);
        EXPECT_EQ(boxes[before].kind, box_kind::error);
        // A substring search, since the shown message may carry more than the row's text.
        EXPECT_NE(boxes[before].text.find(r.text), std::wstring::npos) << utf8(boxes[before].text);
    }
}

// ------------------------------------------------------------- connection

TEST_F(pages_test, ThePortIsADecimalNumberOrNothingAndARefusedOneKeepsTheOldValue)
{
    struct row {
        const char* text;
        int stored;  // after Back, the old value 77 being kept on a refusal
        bool refused;
    };
    // Only plain decimal digits from 0 to 65535 are taken, and an empty field stores 0. A sign, a
    // letter, a leading space or 65536 is refused.
    const std::vector<row> rows = {
        {"", 0, false},       {"0", 0, false},        {"5433", 5433, false}, {"abc", 77, true},
        {"12x", 77, true},    {"-1", 77, true},       {"70000", 77, true},   {" 5433", 77, true},
        {"65535", 65535, false}, {"65536", 77, true},
    };
    // prepare sets the port before the sheet is built, so the page's first activation shows 77.
    prepare = [](velconv_convertor& c) { c.port = 77; };
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(134);
        wizard_page_base* page = shell.current_page();
        for (const row& r : rows) {
            SCOPED_TRACE(r.text);
            // Reset on every row, so a refusal reads as 77 kept rather than the previous row's
            // value.
            converter->port = 77;
            type(page, conn_port_id, r.text);
            // The user is typed in the same pass to show that Back stores the other fields even
            // when the port text is refused.
            type(page, conn_user_id, std::string("u-") + r.text);
            // Back leaves the page even with a refused port and lands on 103. Only Next is
            // stopped.
            click(&shell, sheet_back_id);
            EXPECT_EQ(shell.current_idd(), 103);
            EXPECT_EQ(converter->port, r.stored);
            EXPECT_EQ(converter->user, std::string("u-") + r.text);
            // Returning reloads the fields from the converter, so a refused text has to be typed
            // again before Next.
            shell.set_current(134);
            if (r.refused) {
                // Next says so and does not connect: the page stays.
                type(page, conn_port_id, r.text);
                // The count before Next, so exactly one box must follow the click.
                const std::size_t before = ui.boxes().size();
                click(&shell, sheet_next_id);
                EXPECT_EQ(shell.current_idd(), 134);
                ASSERT_EQ(ui.boxes().size(), before + 1);
                EXPECT_EQ(ui.boxes().back().text, L"Invalid port number");
            }
        }
        // A stored 0 is the default port: the field is empty beside its
        // "(default port is 5432)", and Back keeps 0.
        converter->port = 0;
        // Leaving and coming back makes the page read the stored 0 again.
        shell.set_current(103);
        shell.set_current(134);
        EXPECT_EQ(text_of(page, conn_port_id), "");
        click(&shell, sheet_back_id);
        EXPECT_EQ(converter->port, 0);
    });
    // The parser is also called directly. "1" gives 1, while "00" is refused even though "0" is
    // taken, so leading zeros are not allowed.
    EXPECT_EQ(parse_port_text("1"), 1);
    EXPECT_EQ(parse_port_text("00"), std::nullopt);
}

TEST_F(pages_test, ARefusedConnectionShowsEachLineOfTheServersTextOnALineOfItsOwn)
{
    // The connection to this port is expected to be refused, which drives the error path without a
    // server.
    dead_port port;
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(134);
        // Fills the remote fields and tries to go on. The refusal keeps the sheet on 134.
        fill_remote_connection(shell, "127.0.0.1", port.port(), "nobody");
        EXPECT_EQ(shell.current_idd(), 134);
    });
    ASSERT_EQ(ui.boxes().size(), 2u);  // the refusal, then the exit question
    const std::wstring text = ui.boxes()[0].text;
    EXPECT_EQ(ui.boxes()[0].kind, box_kind::error);
    // The error text names the port that was tried.
    EXPECT_NE(text.find(std::to_wstring(port.port())), std::wstring::npos) << utf8(text);
    // The client library's second line, which it indents with a tab.
    EXPECT_NE(text.find(L"\nIs the server running"), std::wstring::npos) << utf8(text);
    // The tab is removed, and the text does not end in a newline even though the library's text
    // does.
    EXPECT_EQ(text.find(L'\t'), std::wstring::npos) << utf8(text);
    EXPECT_NE(text.back(), L'\n') << utf8(text);
}

TEST_F(pages_test, LocalModeIgnoresTheHostTextAndTheRadiosSwitchTheHostEdit)
{
    // An empty host makes the page start in local mode with the host edit disabled.
    prepare = [](velconv_convertor& c) { c.host.clear(); };
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(134);
        wizard_page_base* page = shell.current_page();
        EXPECT_TRUE(page->control_as<QRadioButton>(conn_local_id)->isChecked());
        EXPECT_FALSE(edit(page, conn_host_id)->isEnabled());
        click(page, conn_remote_id);
        EXPECT_TRUE(edit(page, conn_host_id)->isEnabled());
        // Text typed while remote is kept when switching back to local. It only stops being used.
        type(page, conn_host_id, "somewhere");
        click(page, conn_local_id);
        EXPECT_FALSE(edit(page, conn_host_id)->isEnabled());
        click(&shell, sheet_back_id);
        // Back in local mode stores an empty host even though the edit still holds "somewhere".
        EXPECT_EQ(converter->host, "");
        shell.set_current(134);
        // Local again, the typed text left in the disabled edit.
        EXPECT_TRUE(page->control_as<QRadioButton>(conn_local_id)->isChecked());
        EXPECT_EQ(text_of(page, conn_host_id), "somewhere");
        click(page, conn_remote_id);
        click(&shell, sheet_back_id);
        // With remote chosen, the same text is stored as the host.
        EXPECT_EQ(converter->host, "somewhere");
        shell.set_current(134);
        EXPECT_TRUE(page->control_as<QRadioButton>(conn_remote_id)->isChecked());
        screenshot(shell, "connection.png");
    });
}

// -------------------------------------------------------------- dump file

TEST_F(pages_test, TheDumpFilePageKeepsItsEditsWhenTheConverterHasNoFiles)
{
    // The converter holds no source or destination. Reactivating the page must not blank the
    // source and log text typed before.
    prepare = [](velconv_convertor& c) {
        c.src.clear();
        c.dest.clear();
    };
    const std::string log = work.file("run.log");
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(105);
        wizard_page_base* page = shell.current_page();
        type(page, file_src_id, "typed.dmp");
        type(page, file_log_id, log);
        // Leaving through set_current and returning exercises the page's activation path, which
        // loads from the converter.
        shell.set_current(103);
        shell.set_current(105);
        EXPECT_EQ(text_of(page, file_src_id), "typed.dmp");
        EXPECT_EQ(text_of(page, file_log_id), log);
        screenshot(shell, "dump-file.png");
    });
}

TEST_F(pages_test, TheOptionsGoToTheConverterAndItsTwoCopies)
{
    // Sets each option to the value its click will flip: tab_def 1 to 0, and the other three 0 to
    // 1.
    prepare = [](velconv_convertor& c) {
        c.tab_def = 1;
        c.skip_idx = 0;
        c.case_sens = 0;
        c.use_schema = 0;
    };
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(105);
        wizard_page_base* page = shell.current_page();
        EXPECT_TRUE(page->control_as<QCheckBox>(file_tab_def_id)->isChecked());
        EXPECT_FALSE(page->control_as<QCheckBox>(file_case_sens_id)->isChecked());
        click(page, file_tab_def_id);
        click(page, file_skip_idx_id);
        click(page, file_case_sens_id);
        click(page, file_use_schema_id);
        // Back stores the checkboxes. case_sens is also copied to the engine's keep_case, and
        // use_schema to the reader's merge_schema.
        click(&shell, sheet_back_id);
        EXPECT_EQ(converter->tab_def, 0);
        EXPECT_EQ(converter->skip_idx, 1);
        EXPECT_EQ(converter->case_sens, 1);
        EXPECT_TRUE(converter->engine.keep_case);
        EXPECT_EQ(converter->use_schema, 1);
        EXPECT_TRUE(converter->opener().reader().merge_schema);
    });
}

TEST_F(pages_test, NextSaysWhatIsMissingInOrderAndStays)
{
    const std::string dump = work.file("exp.dmp");
    // A file that passes the source checks, so the last row reaches the destination check.
    tk_test::write_file(dump, "EXPORT:V10.02.01\n");
    ::mkdir(work.file("folder.dmp").c_str(), 0755);
    tk_test::write_file(work.file("empty.dmp"), "");
    // A file beginning with these bytes, which the source check reports as compressed in its row.
    tk_test::write_file(work.file("exp.dmp.gz"), std::string("\x1f\x8b\x08\x00", 4) + std::string(40, 'z'));
    // The causes velcagent names, in its words.
    const auto source = [&](const std::string& file, const std::string& what) {
        return tk_utf8_to_wide("Source file '" + work.file(file) + "' " + what);
    };
    struct row {
        std::string src, dest;
        box_kind kind;
        std::wstring text;
    };
    // The rows run in the order the checks apply. The empty source comes first, and an empty
    // destination is reported only once the source passes.
    const std::vector<row> rows = {
        {"", "d", box_kind::information, L"You should enter Oracle dump file name"},
        {work.file("none.dmp"), "d", box_kind::error,
         tk_utf8_to_wide("Source file does not exist: '" + work.file("none.dmp") +
                         "'\nPlease verify the correct file name was given.")},
        {work.file("folder.dmp"), "d", box_kind::error,
         tk_utf8_to_wide("Source is a directory, not a dump file: '" + work.file("folder.dmp") + "'")},
        {work.file("empty.dmp"), "d", box_kind::error, source("empty.dmp", "is empty")},
        {work.file("exp.dmp.gz"), "d", box_kind::error,
         source("exp.dmp.gz", "is gzip-compressed: decompress it first (gunzip)")},
        {dump, "", box_kind::information, L"You should enter PostgreSQL database name"},
    };
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(105);
        wizard_page_base* page = shell.current_page();
        for (const row& r : rows) {
            SCOPED_TRACE(r.src + "|" + r.dest);
            type(page, file_src_id, r.src);
            type(page, file_dest_id, r.dest);
            const std::size_t before = ui.boxes().size();
            click(&shell, sheet_next_id);
            // Every cause keeps the sheet on the dump-file page.
            EXPECT_EQ(shell.current_idd(), 105);
            // Exactly one box per Next: only the first failing check is reported.
            ASSERT_EQ(ui.boxes().size(), before + 1);
            EXPECT_EQ(ui.boxes().back().kind, r.kind);
            EXPECT_EQ(ui.boxes().back().text, r.text);
            // The values were stored before the check.
            EXPECT_EQ(converter->src, QString::fromStdString(r.src).toStdWString());
        }
    });
}

TEST_F(pages_test, EscapeInAnyFieldOfAPageAsksTheExitQuestion)
{
    // The key goes to the field that has the focus; every field lets it on
    // to the sheet, which asks as Cancel does.
    struct row {
        int page;
        int field;
    };
    // The fields cover edits, a checkbox and a button, so the escape handling does not depend on
    // the kind of control.
    const row rows[] = {{134, conn_user_id}, {134, conn_port_id}, {105, file_src_id}, {105, file_dest_id},
                        {105, file_case_sens_id}, {105, file_browse_src_id}};
    run_sheet([&](wizard_shell& shell) {
        for (const row& r : rows) {
            SCOPED_TRACE(r.field);
            shell.set_current(r.page);
            QWidget* field = shell.current_page()->findChild<QWidget*>(QString::number(r.field));
            ASSERT_NE(field, nullptr);
            const std::size_t before = ui.boxes().size();
            // Queues No for the exit question, so the sheet stays open for the next row.
            ui.answers.push_back(false);
            // The key goes to the field itself, not to the sheet.
            QTest::keyClick(field, Qt::Key_Escape);
            ASSERT_EQ(ui.boxes().size(), before + 1);
            EXPECT_EQ(ui.boxes().back().text, L"Are you sure you want to exit the wizard?");
            EXPECT_TRUE(shell.isVisible());
        }
    });
}

TEST_F(pages_test, BackWithARefusedLogFileShowsTheRefusalAndThePageStays)
{
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(105);
        wizard_page_base* page = shell.current_page();
        // A log path whose folder does not exist is refused even on Back, unlike a refused port.
        type(page, file_log_id, work.file("no-such-folder/run.log"));
        const std::size_t before = ui.boxes().size();
        click(&shell, sheet_back_id);
        EXPECT_EQ(shell.current_idd(), 105);
        EXPECT_TRUE(shell.isVisible());
        ASSERT_EQ(ui.boxes().size(), before + 1);
        EXPECT_EQ(ui.boxes().back().kind, box_kind::error);
        // The wizard goes on: a good name then lets Back through.
        type(page, file_log_id, "");
        click(&shell, sheet_back_id);
        EXPECT_EQ(shell.current_idd(), 134);
    });
}

TEST_F(pages_test, TheBrowseButtonsOfferTheirFiltersAndFillTheEdits)
{
    // The first browse gets a path. The second gets nullopt, a cancelled dialog, which must leave
    // the log edit as typed.
    ui.file_answers.push_back(L"/chosen/exp.dmp");
    ui.file_answers.push_back(std::nullopt);
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(105);
        wizard_page_base* page = shell.current_page();
        type(page, file_src_id, work.file("old.dmp"));
        type(page, file_log_id, "kept.log");
        click(page, file_browse_src_id);
        click(page, file_browse_log_id);
        EXPECT_EQ(text_of(page, file_src_id), "/chosen/exp.dmp");
        EXPECT_EQ(text_of(page, file_log_id), "kept.log");
    });
    const auto r = ui.file_requests();
    ASSERT_EQ(r.size(), 2u);
    // The source browse opens a file for reading, not a save dialog.
    EXPECT_FALSE(r[0].save);
    EXPECT_EQ(r[0].title, L"Select Oracle Dump File");
    EXPECT_EQ(r[0].filters,
              (std::vector<file_filter>{{L"Oracle Dump Files (.dmp)", L"*.dmp"}, {L"All Files (*.*)", L"*.*"}}));
    // The folder is the typed source's directory with a trailing slash. The proposed name is its
    // base without the extension: old.dmp gives "old".
    EXPECT_EQ(utf8(r[0].folder), work.path() + "/");
    EXPECT_EQ(r[0].name, L"old");
    EXPECT_EQ(r[1].title, L"Select Log File");
    EXPECT_EQ(r[1].filters,
              (std::vector<file_filter>{{L"Log Files (.log)", L"*.log"}, {L"All Files (*.*)", L"*.*"}}));
}

// ------------------------------------------------------ overwrite dialog

namespace {

class overwrite_test : public fixture {
protected:
    // Registers the handler under the dialog's key "121", runs the dialog, and reports both the
    // result code and the mode read back afterwards.
    int run(std::function<void(QDialog&)> handler, int& mode)
    {
        ui.dialog_handlers["121"] = std::move(handler);
        // The template argument 121 is the key the handler was registered under.
        overwrite_dlg2<121> dialog(1016, overwrite_question);
        const int result = dialog.run();
        // chosen_mode is read after run() returns, whatever way the dialog was closed.
        mode = dialog.chosen_mode();
        return result;
    }
};

}  // namespace

TEST_F(overwrite_test, EachRadioGivesItsModeAndCancelEscAndCloseGiveTwo)
{
    // Each radio and the mode it gives: entire 0, tables 1, skip 2, merge 3.
    const std::vector<std::pair<int, int>> radios = {
        {overwrite_entire_id, 0}, {overwrite_tables_id, 1}, {overwrite_skip_id, 2}, {overwrite_merge_id, 3}};
    for (const auto& [id, expected] : radios) {
        SCOPED_TRACE(id);
        int mode = -1;
        const int result = run(
            [id = id](QDialog& d) {
                // The entire-database radio is checked when the dialog opens.
                EXPECT_TRUE(d.findChild<QRadioButton*>(QString::number(overwrite_entire_id))->isChecked());
                click(&d, id);
                click(&d, dialog_ok_id);
            },
            mode);
        // OK gives 1.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(mode, expected);
    }
    const std::vector<std::pair<const char*, std::function<void(QDialog&)>>> leaves = {
        {"Cancel", [](QDialog& d) { click(&d, dialog_cancel_id); }},
        {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](QDialog& d) { d.close(); }},
    };
    for (const auto& [name, leave] : leaves) {
        SCOPED_TRACE(name);
        int mode = -1;
        // Cancel, Esc and the close box all give 2. The mode is not checked on these paths.
        EXPECT_EQ(run(leave, mode), 2);
    }
}

TEST_F(overwrite_test, ItWarnsWithTheTitleAndABeepAndHelpLeavesItOpen)
{
    // Writes the help page, so Help has a file to open.
    tk_test::write_file(help.file("overwrite.html"), "<html></html>");
    int mode = -1;
    const int result = run(
        [this](QDialog& d) {
            // The title is the wizard's title with " Warning" appended.
            EXPECT_EQ(d.windowTitle().toStdWString(), make_title() + L" Warning");
            EXPECT_EQ(d.findChild<QLabel*>(QString::number(overwrite_message_id))->text().toStdString(),
                      "The destination database already exists. Select one of the\noptions below. Click 'Help' "
                      "button for more information.");
            // Opening the dialog beeps once.
            EXPECT_EQ(ui.beeps(), 1);
            click(&d, dialog_help_id);
            // Help opens the page but does not close the dialog.
            EXPECT_TRUE(d.isVisible());
            screenshot(d, "overwrite-dialog.png");
            click(&d, dialog_cancel_id);
        },
        mode);
    EXPECT_EQ(result, 2);
    ASSERT_EQ(ui.urls().size(), 1u);
    EXPECT_EQ(ui.urls()[0], "file://" + help.file("overwrite.html"));
}

// ----------------------------------------------------------------- tables

namespace {

class tables_test : public pages_test {
protected:
    // prepare captures this and reads also only when it runs. So an also assigned after offer
    // still takes effect, as the preselection test does.
    void offer(std::vector<std::wstring> names)
    {
        // Builds one fake table per name, in the given order, and installs them as the reader's
        // database.
        prepare = [names, this](velconv_convertor& c) {
            std::vector<fake::table_script> tables;
            for (const std::wstring& n : names)
                tables.push_back(fake::table(n));
            c.opener().set_database(std::make_unique<fake::script_source>(tables));
            if (also)
                also(c);
        };
    }
    std::function<void(velconv_convertor&)> also;
};

// Names in no order, mixing cases and a leading underscore, so sorting has to be done by the page.
const std::vector<std::wstring> mixed = {L"Zeta", L"EMP", L"alpha", L"_x", L"Emp", L"DEPT", L"Bonus"};
// Case-blind first, then by code point: "EMP" before "Emp".
const std::vector<std::wstring> ordered = {L"_x", L"alpha", L"Bonus", L"DEPT", L"EMP", L"Emp", L"Zeta"};

}  // namespace

TEST_F(tables_test, BothListsAndTheSelectionKeepTheDefinedOrderWhateverTheOrderOfAdding)
{
    offer(mixed);
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(127);
        // The cast checks the page type, and a failed cast stops the test.
        auto* page = dynamic_cast<dmx_sel_tables_page*>(shell.current_page());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(list_texts(page, tables_available_id), ordered);
        EXPECT_EQ(page->control_as<QLabel>(tables_title_id)->text().toStdString(),
                  "Select Oracle tables to convert into PostgreSQL format.");
        EXPECT_EQ(page->control_as<QLabel>(tables_available_label_id)->text().toStdString(), "&Available tables:");
        EXPECT_EQ(page->control_as<QLabel>(tables_selected_label_id)->text().toStdString(), "&Selected tables:");
        auto* avail = page->control_as<QListWidget>(tables_available_id);
        // Add from the end, the middle and the start.
        for (const wchar_t* name : {L"Zeta", L"Emp", L"_x", L"DEPT", L"EMP", L"alpha", L"Bonus"}) {
            const auto found =
                avail->findItems(QString::fromWCharArray(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
            ASSERT_EQ(found.size(), 1);
            avail->setCurrentItem(found.front());
            click(page, tables_add_id);
        }
        EXPECT_EQ(list_texts(page, tables_selected_id), ordered);
        EXPECT_TRUE(list_texts(page, tables_available_id).empty());
        // Back and forth again: Remove all, then Add all.
        click(page, tables_remove_all_id);
        EXPECT_EQ(list_texts(page, tables_available_id), ordered);
        click(page, tables_add_all_id);
        EXPECT_EQ(list_texts(page, tables_selected_id), ordered);
        screenshot(shell, "tables.png");
        // Next stores the selection in the same order and asks no question.
        click(&shell, sheet_next_id);
        EXPECT_EQ(converter->selected_tables, ordered);
        EXPECT_TRUE(ui.boxes().empty());
    });
}

TEST_F(tables_test, OnlyExactCaseMatchesOfTheProfileArePreselected)
{
    offer({L"DEPT", L"EMP", L"Emp"});
    also = [](velconv_convertor& c) {
        // The second member of each pair is empty. "dept" differs from DEPT by case, and NOPE is
        // not offered, so only Emp is selected.
        c.profile_selection = {{L"Emp", L""}, {L"dept", L""}, {L"NOPE", L""}};
    };
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(127);
        wizard_page_base* page = shell.current_page();
        EXPECT_EQ(list_texts(page, tables_selected_id), std::vector<std::wstring>{L"Emp"});
        // The unselected names keep the defined order.
        EXPECT_EQ(list_texts(page, tables_available_id), (std::vector<std::wstring>{L"DEPT", L"EMP"}));
    });
}

TEST_F(tables_test, AddAndRemoveMoveTheSelectedItemAndTheFocusWhenAListEmpties)
{
    offer({L"A", L"B"});
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(127);
        wizard_page_base* page = shell.current_page();
        auto* avail = page->control_as<QListWidget>(tables_available_id);
        auto* sel = page->control_as<QListWidget>(tables_selected_id);
        // The available list opens with its first row current.
        EXPECT_EQ(avail->currentRow(), 0);
        // Nothing selected: nothing moves.
        avail->clearSelection();
        click(page, tables_add_id);
        click(page, tables_remove_id);
        EXPECT_EQ(list_texts(page, tables_available_id).size(), 2u);
        EXPECT_TRUE(list_texts(page, tables_selected_id).empty());
        // A double click adds.
        QCoreApplication::processEvents();
        const QRect second = avail->visualItemRect(avail->item(1));
        ASSERT_TRUE(second.isValid());
        // A single click selects B, and the double click adds it.
        QTest::mouseClick(avail->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseDClick(avail->viewport(), Qt::LeftButton, {}, second.center());
        EXPECT_EQ(list_texts(page, tables_selected_id), std::vector<std::wstring>{L"B"});
        // The last Add: the focus goes to the selected list, its first item
        // selected.
        avail->setCurrentRow(0);
        click(page, tables_add_id);
        EXPECT_TRUE(list_texts(page, tables_available_id).empty());
        // The selected list now holds A and B. Its first row is current and selected, and it has
        // the focus.
        EXPECT_EQ(sel->currentRow(), 0);
        EXPECT_TRUE(sel->item(0)->isSelected());
        EXPECT_EQ(shell.focusWidget(), sel);
        // Remove mirrors it.
        sel->setCurrentRow(1);
        click(page, tables_remove_id);
        EXPECT_EQ(sel->currentRow(), 0);
        // This Remove empties the selected list, so the available list takes the focus with its
        // first row current.
        click(page, tables_remove_id);
        EXPECT_TRUE(list_texts(page, tables_selected_id).empty());
        EXPECT_EQ(avail->currentRow(), 0);
        EXPECT_EQ(shell.focusWidget(), avail);
    });
}

TEST_F(tables_test, TheNoSelectionQuestionIsAskedOnlyWhenTablesAreOffered)
{
    // Yes goes on to a run of no table. In another mode it converts
    // nothing, as asked; in mode 0 it would leave an empty database in the
    // old one's place, so it touches no database and says why.
    for (const int mode : {1, 0}) {
        // Mode 1 comes first, then mode 0, each with a fresh offer, dest log and box count.
        SCOPED_TRACE("mode " + std::to_string(mode));
        offer({L"A"});
        fake::call_log dest_log;
        // Captures mode and the log by reference. The recording provider writes each call made on
        // the destination into dest_log.
        also = [&](velconv_convertor& c) {
            c.n_mode = mode;
            c.set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
        };
        const std::size_t b = ui.boxes().size();
        run_sheet([&](wizard_shell& shell) {
            shell.set_current(127);
            // An earlier selection that No must leave untouched.
            converter->selected_tables = {L"old"};
            ui.answers.push_back(false);
            click(&shell, sheet_next_id);
            ASSERT_EQ(ui.boxes().size(), b + 1);
            EXPECT_EQ(ui.boxes()[b].text, L"There are no tables selected. Continue anyway?");
            // No is the question's default button.
            EXPECT_TRUE(ui.boxes()[b].default_no);
            EXPECT_EQ(converter->selected_tables, std::vector<std::wstring>{L"old"});
            // Back gives the dump-file page directly.
            click(&shell, sheet_back_id);
            EXPECT_EQ(shell.current_idd(), 105);
            shell.set_current(127);
            ui.answers.push_back(true);
            click(&shell, sheet_next_id);
            // Yes clears the stored selection.
            EXPECT_TRUE(converter->selected_tables.empty());
            // Page 116 is not reached at once after Next, so the test waits for it before Finish.
            EXPECT_TRUE(wait_for_state([&] { return shell.current_idd() == 116; }, "page 116"));
            click(&shell, sheet_finish_id);
        });
        const auto boxes = ui.boxes();
        // Whether the destination database was opened at all.
        const bool opened = std::find(dest_log.calls.begin(), dest_log.calls.end(), "get_dest_base") !=
                            dest_log.calls.end();
        // Other modes add two boxes, the question answered No and then Yes, and they open the
        // destination.
        if (mode != 0) {
            EXPECT_EQ(boxes.size(), b + 2);
            EXPECT_TRUE(opened);
            continue;
        }
        EXPECT_TRUE(dest_log.calls.empty()) << dest_log.calls.front();
        ASSERT_EQ(boxes.size(), b + 3);
        EXPECT_EQ(boxes.back().kind, box_kind::error);
        // rfind from position 0 is a starts-with check on the error text.
        EXPECT_EQ(utf8(boxes.back().text).rfind("No table of the dump is selected: nothing was converted", 0), 0u)
            << utf8(boxes.back().text);
    }
}

TEST_F(tables_test, EverythingChosenAsksNoQuestion)
{
    offer({L"A"});
    fake::call_log dest_log;
    // Records destination calls for the run Next starts.
    also = [&](velconv_convertor& c) { c.set_dest_provider(std::make_unique<fake::recording_provider>(dest_log)); };
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(127);
        click(shell.current_page(), tables_add_all_id);
        click(&shell, sheet_next_id);
        // Add all then Next stores A with no box.
        EXPECT_EQ(converter->selected_tables, std::vector<std::wstring>{L"A"});
        EXPECT_TRUE(ui.boxes().empty());
        EXPECT_TRUE(wait_for_state([&] { return shell.current_idd() == 116; }, "page 116"));
        click(&shell, sheet_finish_id);
    });
}

TEST_F(tables_test, ADumpWithoutTablesAsksNothing)
{
    offer({});
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(127);
        // A stale selection is cleared by Next even when the dump offers no table and nothing is
        // asked.
        converter->selected_tables = {L"old"};
        click(&shell, sheet_next_id);
        EXPECT_TRUE(converter->selected_tables.empty());
        EXPECT_TRUE(ui.boxes().empty());
    });
}

TEST_F(tables_test, ACompoundOrFirstPartDumpIsToldAtEachActivation)
{
    offer({L"A"});
    also = [](velconv_convertor& c) {
        // With both flags set, every activation of the tables page reports both conditions.
        c.opener().reader().compound_dump = true;
        c.opener().reader().first_part = true;
    };
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(127);
        shell.set_current(105);
        shell.set_current(127);
        // The reader's own texts are the expected ones, so the test follows its wording.
        const std::string compound = ora_dump_reader::message(10);
        const std::string first = ora_dump_reader::message(14);
        // Two activations give four texts, compound before first part each time.
        EXPECT_EQ(shell.error_texts(), (std::vector<std::string>{compound, first, compound, first}));
        const auto boxes = ui.boxes();
        ASSERT_EQ(boxes.size(), 4u);
        // They are shown as information boxes, in the same order.
        EXPECT_EQ(boxes[0].kind, box_kind::information);
        EXPECT_EQ(utf8(boxes[0].text), compound);
        EXPECT_EQ(utf8(boxes[1].text), first);
    });
}

TEST_F(tables_test, TenThousandNamesFillAndAddAllCompletes)
{
    std::vector<std::wstring> names;
    for (int i = 0; i < 10000; ++i)
        names.push_back((i % 2 ? L"t" : L"T") + std::to_wstring((i * 7919) % 10000));
    offer(names);
    run_sheet([&](wizard_shell& shell) {
        shell.set_current(127);
        wizard_page_base* page = shell.current_page();
        EXPECT_EQ(list_texts(page, tables_available_id).size(), 10000u);
        click(page, tables_add_all_id);
        const auto chosen = list_texts(page, tables_selected_id);
        ASSERT_EQ(chosen.size(), 10000u);
        // After Add all, the selected list is ordered by table_name_before, the order the page
        // uses.
        EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end(), table_name_before));
    });
}
