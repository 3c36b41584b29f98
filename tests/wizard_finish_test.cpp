// The finish page over the real sheet (its texts, its error list, Save
// Settings) and the two error dialogs: Continue/Abort with its check box,
// and the internal error with Copy and Send bug.

#include "wizard_progress_support.h"

#include "dlg_error_continue.h"
#include "dlg_error_ex.h"
#include "recording_front_end.h"

#include "tk_utils.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include <sys/stat.h>

using namespace wizard_test;

namespace {

class finish_test : public progress_sheet {
protected:
    // A sheet of the finish page alone, activated.
    void show_finish()
    {
        shell = std::make_unique<wizard_shell>(L"T", 501, 311, 312);
        finish = std::make_unique<gui_finish_page_t<velconv_convertor>>(L"All\nwent well.", L"Errors:\nsee below.");
        // Sets the extension that Save Settings appends to bare names, as the tests below expect.
        finish->set_profile_extension(L"velc");
        shell->add_page(finish.get());
        shell->show();
    }
    // Both helpers find their widget by object name, so they break if those names change.
    QLabel* text() const { return finish->findChild<QLabel*>("1314"); }
    QPlainTextEdit* list() const { return finish->findChild<QPlainTextEdit*>("1016"); }
};

// Whether the line of the text position is whole in the visible part of
// the list.
bool line_in_view(const QPlainTextEdit& list, int position)
{
    QTextCursor at(list.document());
    at.setPosition(position);
    const QRect line = list.cursorRect(at);
    // cursorRect is in viewport coordinates, so the line is whole in view when its top is not
    // above 0 and its bottom is above the viewport's height.
    return line.top() >= 0 && line.bottom() < list.viewport()->height();
}

}  // namespace

TEST_F(finish_test, WithoutErrorsTheSuccessTextAndNoListWithCancelAndHelpDisabled)
{
    show_finish();
    EXPECT_EQ(text()->text(), "All\nwent well.");
    // Without errors the list is hidden, not merely empty.
    EXPECT_FALSE(list()->isVisible());
    EXPECT_FALSE(shell->button(sheet_cancel_id)->isEnabled());
    EXPECT_FALSE(shell->button(sheet_help_id)->isEnabled());
    EXPECT_TRUE(shell->button(sheet_finish_id)->isVisible());
    EXPECT_EQ(finish->findChild<QLabel*>("1313")->text(), "Conversion is Completed");
    EXPECT_EQ(finish->findChild<QPushButton*>("1116")->text(), "&Save Settings...");
    // Esc and the close box do nothing while Cancel is disabled; Finish
    // closes with 1.
    QTest::keyClick(shell.get(), Qt::Key_Escape);
    shell->close();
    // The sheet is still visible, which shows that Esc and close were both ignored.
    EXPECT_TRUE(shell->isVisible());
    click(*shell, sheet_finish_id);
    EXPECT_FALSE(shell->isVisible());
    EXPECT_EQ(shell->result(), 1);
    EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(finish_test, ErrorsShowTheErrorTextAndOneParagraphEachWithLineFeedsAsBlanks)
{
    shell = std::make_unique<wizard_shell>(L"T", 501, 311, 312);
    shell->add_error("first\nline");
    shell->add_error("second");
    finish = std::make_unique<gui_finish_page_t<velconv_convertor>>(L"ok", L"Errors:\nsee below.");
    shell->add_page(finish.get());
    shell->show();
    EXPECT_EQ(text()->text(), "Errors:\nsee below.");
    EXPECT_TRUE(list()->isVisible());
    EXPECT_TRUE(list()->isReadOnly());
    // Each error is one paragraph with its line feeds turned into blanks, followed by an empty
    // line, so "first\nline" and "second" give this text.
    EXPECT_EQ(list()->toPlainText(), "first line\n\nsecond\n\n");
}

// A list longer than its box opens where the user reads first: after Abort
// at the sentence on what happened, with the end of the list below it when
// that fits; without an abort at its first error. Sixty tables fail, so the
// list keeps the first twenty reports and counts the rest.
TEST_F(finish_test, AListLongerThanTheBoxOpensAtTheAbortSentenceElseAtItsStart)
{
    struct row {
        const char* name;
        bool abort;
        // Makes the names of the tables never tried long.
        std::wstring long_names;
    };
    // The long names row makes T100 to T119 ninety characters longer, so the sentence listing the
    // tables never tried is taller than the box.
    const row rows[] = {
        {"aborted, the rest fits the box", true, L""},
        {"aborted, the rest is taller than the box", true, std::wstring(90, L'X')},
        {"every failure continued", false, L""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        build(true);
        converter->set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
        std::vector<fake::table_script> scripts;
        std::vector<std::wstring> names;
        for (int i = 40; i < 120; ++i) {
            const std::wstring name = L"T" + std::to_wstring(i) + (i < 100 ? L"" : r.long_names);
            names.push_back(name);
            // T40 to T99 each carry a scripted failure, the sixty the comment above counts. T100
            // to T119 have none and run only when no abort comes first.
            scripts.push_back(i < 100 ? fake::table(name, 2, {{1, fake::at_record::level0}}) : fake::table(name, 1));
        }
        converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
            // The opener hands back a source over these scripts instead of reading a dump file.
            reader.set_ui_progress(100);
            return source(scripts);
        });
        converter->selected_tables = names;
        ui.dialog_handlers["115"] = [&](QDialog& d) {
            // In the abort rows the run is aborted at T99's failure, the last of the sixty, so
            // T100 onward are never tried; every other failure is continued.
            const bool abort = r.abort && d.findChild<QLabel*>("1320")->text().contains("T99, record");
            click(d, abort ? dlg_abort_id : dlg_continue_id);
        };
        shell->show();
        ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 116; }, "page 116"));
        // What the sheet does after the page's start (a layout, a scroll
        // bar shown) must not move the list either.
        QTest::qWait(50);
        const QPlainTextEdit& shown = *list();
        const QString listed = shown.toPlainText();
        EXPECT_NE(listed.indexOf("\nand 40 more"), -1) << listed.toStdString();
        // A list that fits would show everything wherever it opened.
        ASSERT_GT(shown.verticalScrollBar()->maximum(), 0);
        if (!r.abort) {
            EXPECT_EQ(shown.verticalScrollBar()->value(), 0);
            EXPECT_TRUE(line_in_view(shown, 0));
        } else {
            const int at =
                listed.indexOf("The conversion was aborted in table T99. These tables were never tried: T100");
            ASSERT_NE(at, -1) << listed.toStdString();
            EXPECT_TRUE(line_in_view(shown, at));
            const QTextBlock block = shown.document()->findBlock(at);
            // The sentence's paragraph fits when its laid-out height is below the viewport height,
            // which must hold exactly in the row with short names.
            const bool fits = shown.document()->documentLayout()->blockBoundingRect(block).height() <
                              shown.viewport()->height();
            EXPECT_EQ(fits, r.long_names.empty());
            if (fits) {
                // When it fits, the end of the list must also be in view, with the sentence above
                // it.
                EXPECT_TRUE(line_in_view(shown, static_cast<int>(listed.size())));
            }
        }
        screenshot(*shell, std::string("finish-long-list-") + (r.abort ? "aborted" : "continued") +
                               (r.long_names.empty() ? "" : "-long-names") + ".png");
        click(*shell, sheet_finish_id);
        // Clears the sheet so the next row starts from build again.
        drop_sheet();
    }
}

TEST_F(finish_test, SaveSettingsAddsTheExtensionToANameWithoutOneAndAsksBeforeReplacing)
{
    show_finish();
    ::mkdir(work.file("d").c_str(), 0755);
    ::mkdir(work.file("d.velc").c_str(), 0755);
    struct row {
        std::string chosen;
        std::string written;
    };
    const row rows[] = {
        {"d/p", "d/p.velc"},
        {"d/q.velc", "d/q.velc"},
        {"d.velc/p", "d.velc/p.velc"},
        {"d/r.VELC", "d/r.VELC"},
        {"d/notes.txt", "d/notes.txt"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.chosen);
        ui.file_answers.push_back(tk_utf8_to_wide(work.file(r.chosen)));
        click(*finish, save_settings_id);
        // Same naming rules as the save chooser, through the finish page's button: each chosen
        // name is written as the file listed.
        EXPECT_TRUE(tk_is_file_exist(work.file(r.written), 0));
    }
    EXPECT_FALSE(tk_is_file_exist(work.file("d/notes.txt.velc"), 0));
    // No box, since none of these files existed before.
    EXPECT_TRUE(ui.boxes().empty());
    const auto requests = ui.file_requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].title, L"Select Profile File");
    EXPECT_EQ(requests[0].filters,
              (std::vector<file_filter>{{L"Profile Files (.velc)", L"*.velc"}, {L"All Files (*.*)", L"*.*"}}));

    // An existing profile: No, then Cancel, leaves it as it was; Yes
    // replaces it.
    const std::string existing = work.file("d/p.velc");
    tk_test::write_file(existing, "as it was");
    // The bare name d/p resolves to the existing d/p.velc, so the question appears.
    ui.file_answers.push_back(tk_utf8_to_wide(work.file("d/p")));
    ui.file_answers.push_back(std::nullopt);
    ui.answers.push_back(false);
    click(*finish, save_settings_id);
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].kind, box_kind::question);
    EXPECT_EQ(tk_test::read_file(existing), "as it was");
    ui.file_answers.push_back(tk_utf8_to_wide(work.file("d/p")));
    ui.answers.push_back(true);
    click(*finish, save_settings_id);
    ASSERT_EQ(ui.boxes().size(), 2u);
    // The replaced file now starts with a section header, so it holds a stored profile instead of
    // the old text.
    EXPECT_EQ(tk_test::read_file(existing).rfind("[", 0), 0u);
}

TEST_F(finish_test, AProfileThatCannotBeSavedGetsItsBoxAndTheChooserStartsInTheDocumentsFolder)
{
    show_finish();
    tk_test::write_file(work.file("plain"), "x");
    // plain is a file, so plain/p cannot be created. The error box's caption starts with the sheet
    // title T, and nothing is written.
    ui.file_answers.push_back(tk_utf8_to_wide(work.file("plain/p")));
    click(*finish, save_settings_id);
    const auto boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, box_kind::error);
    EXPECT_EQ(boxes[0].caption, L"T Error");
    EXPECT_EQ(boxes[0].text, L"Profile cannot be saved. Please verify the folder exists and can be written.");
    EXPECT_FALSE(tk_is_file_exist(work.file("plain/p.velc"), 0));
    const auto requests = ui.file_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The chooser opens in the folder tk_get_user_home_wpath returns, with no name.
    EXPECT_EQ(requests[0].folder, tk_get_user_home_wpath());
    EXPECT_EQ(requests[0].name, L"");
}

TEST_F(finish_test, ContinueEscAndTheCloseBoxGive2OnlyAbortGives1AndTheCheckBoxGivesQuiet)
{
    struct row {
        const char* name;
        std::function<void(QDialog&)> act;
        int ticks;
        int result;
        bool quiet;
    };
    const auto press = [](int id) {
        return [id](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>(QString::number(id)), Qt::LeftButton); };
    };
    // The box is ticked the given number of times before the action, so an odd count leaves it
    // checked and makes quiet true. Only Abort returns 1; Continue, Esc, the close box and Enter
    // all return 2.
    const std::vector<row> rows = {
        {"Continue", press(dlg_continue_id), 0, 2, false},
        {"Abort", press(dlg_abort_id), 0, 1, false},
        {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0, 2, false},
        {"the close box", [](QDialog& d) { d.close(); }, 0, 2, false},
        {"tick, then Continue", press(dlg_continue_id), 1, 2, true},
        {"tick twice, then Continue", press(dlg_continue_id), 2, 2, false},
        {"Enter takes the default, Continue", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, 0, 2, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dlg_error_continue<115> dialog(L"Failed\r\nhere");
        ui.dialog_handlers["115"] = [&](QDialog& d) {
            auto* box = d.findChild<QCheckBox*>("1222");
            EXPECT_EQ(box->text(), "&Do not show this dialog box again");
            EXPECT_FALSE(box->isChecked());
            // The CRLF in the message is shown as a single line feed.
            EXPECT_EQ(d.findChild<QLabel*>("1320")->text(), "Failed\nhere");
            EXPECT_EQ(d.windowTitle(), "Error");
            for (int i = 0; i < r.ticks; ++i)
                QTest::mouseClick(box, Qt::LeftButton);
            r.act(d);
        };
        EXPECT_EQ(dialog.run(), r.result);
        EXPECT_EQ(dialog.quiet(), r.quiet);
    }
}

TEST_F(finish_test, TheInternalErrorDialogClosesOnlyByItsButtonsAndTheProgramEndsWithMinusOne)
{
    // Before the sheet: the bare caption and an empty title in the mail.
    ui.dialog_handlers["114"] = [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Error");
        EXPECT_EQ(d.findChild<QLabel*>("1320")->text(), "It broke");
        // Esc and the close box must leave the dialog open, and so must Copy, which puts the
        // message on the clipboard. Send bug then opens a mail URL and ends the program through
        // front_end_exit with code -1.
        QTest::keyClick(&d, Qt::Key_Escape);
        d.close();
        EXPECT_TRUE(d.isVisible());
        click(d, dlg_copy_id);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(ui.clipboard(), std::vector<std::wstring>{L"It broke"});
        screenshot(d, "internal-error-dialog.png");
        click(d, dlg_send_bug_id);
    };
    EXPECT_THROW(reporter.handle(tk_exception("It broke", 2), false), front_end_exit);
    EXPECT_EQ(ui.end_code(), -1);
    ASSERT_EQ(ui.urls().size(), 1u);
    EXPECT_EQ(ui.urls()[0], tk_bug_mail_uri("", "It broke"));
    // The subject is percent-encoded, spaces as %20.
    EXPECT_NE(tk_bug_mail_uri("", "It broke").find("subject=Bug%20report%20on%20"), std::string::npos);
}

TEST_F(finish_test, TheInternalErrorDialogOfARunningWizardNamesTheTitleAndOkGives1)
{
    show_finish();
    int result = 0;
    ui.dialog_handlers["114"] = [&](QDialog& d) {
        // With the sheet shown, the caption starts with its title T and the mail names T.
        EXPECT_EQ(d.windowTitle(), "T Error");
        click(d, dlg_send_bug_id);
    };
    dlg_error_ex<114> mailed(L"Boom");
    // run returns the id of the button that closed the dialog.
    EXPECT_EQ(mailed.run(), dlg_send_bug_id);
    ASSERT_EQ(ui.urls().size(), 1u);
    EXPECT_EQ(ui.urls()[0], tk_bug_mail_uri("T", "Boom"));
    ui.dialog_handlers["114"] = [&](QDialog& d) { click(d, dlg_ok_id); };
    dlg_error_ex<114> plain(L"Boom");
    result = plain.run();
    EXPECT_EQ(result, dlg_ok_id);
    // Still one URL, because OK sends nothing.
    EXPECT_EQ(ui.urls().size(), 1u);
}
