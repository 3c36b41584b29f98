// A run that is to convert no table, in the mode that overwrites the entire
// database: quick launch with a profile whose table list is empty, and the whole
// wizard with nothing selected, leave the destination as it is (nothing is
// dropped, renamed or made), say why, and the finish page calls it no
// success. In another mode such a run goes on as before.

#include "wizserver_quick_support.h"

#include "e2e_dumps.h"
#include "run_wizard.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <chrono>
#include <optional>
#include <thread>

using namespace wizard_test;

namespace {

class no_table_test : public quick_fixture {
protected:
    // The destination afresh: with a table of the user's, or none at all.
    void set_destination(bool exists)
    {
        exec("DROP DATABASE IF EXISTS " + quoted(db) + " WITH (FORCE)", "postgres");
        if (!exists)
            return;
        exec("CREATE DATABASE " + quoted(db), "postgres");
        exec("CREATE TABLE keep (id int); INSERT INTO keep VALUES (1), (2)", db);
    }
    // The databases of the server whose names start with db: the
    // destination and anything a run made beside it.
    std::string databases()
    {
        pqxx::connection c(server.conninfo("postgres"));
        pqxx::nontransaction tx(c);
        const pqxx::result r = tx.exec("SELECT string_agg(datname, ',' ORDER BY datname) FROM pg_database "
                                       "WHERE starts_with(datname, " + tx.quote(db) + ")");
        return r[0][0].is_null() ? std::string() : std::string(r[0][0].c_str());
    }
    // What the destination holds: its tables with their rows, or that it
    // is not there.
    std::string destination()
    {
        // A replacement drops the old database without waiting for the
        // server to finish: give it a few seconds to go.
        std::string all = databases();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (all.find(db + "_velc_old") != std::string::npos && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            all = databases();
        }
        if (all.empty())
            return "no database";
        if (all != db)
            return "databases " + all;
        return table_counts();
    }

    // The finish page's words: its text, then its error list.
    struct finish_words {
        std::string text;
        std::string errors;
    };
    static finish_words words_of(wizard_shell& shell)
    {
        QWidget* page = shell.page(116);
        return {page->findChild<QLabel*>(QString::number(finish_text_id))->text().toStdString(),
                page->findChild<QPlainTextEdit*>(QString::number(log_box_id))->toPlainText().toStdString()};
    }

    // The refusal's words in the wizard.
    std::string refusal(const std::string& why) const
    {
        return why + ": nothing was converted, and the database '" + db + "' is left as it is.";
    }

    // Checks what the finish page and the boxes say about a run that
    // converted nothing because of why.
    void expect_refused(const finish_words& finish, const std::string& why)
    {
        const std::string said = refusal(why);
        EXPECT_EQ(finish.text.find("successfully"), std::string::npos) << finish.text;
        EXPECT_EQ(finish.text.rfind("There were some errors", 0), 0u) << finish.text;
        EXPECT_NE(finish.errors.find(said), std::string::npos) << finish.errors;
        const auto boxes = ui.boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().kind, box_kind::error);
        EXPECT_EQ(utf8(boxes.back().text), said);
    }
};

constexpr const char* kept = "keep:2,indexes:0";

}  // namespace

TEST_F(no_table_test, QuickLaunchOfAProfileThatSelectsNoTableOverwritesNothing)
{
    const std::string src = write_dump("scott.dmp", classic_dump::whole_dump({e2e_dumps::dept(), e2e_dumps::emp()}));
    struct row {
        const char* name;
        int mode;
        bool section;  // the profile has a "Selected Tables" section, empty
        bool dest_exists;
        bool refused;
        const char* converted;  // what the destination then holds; null: as it was
    };
    const row rows[] = {
        // A profile without a table list takes every table, as velcagent
        // reads it.
        {"mode 0, no Selected Tables section", 0, false, true, false, "dept:4,emp:14,indexes:3"},
        {"mode 0, an empty Selected Tables section", 0, true, true, true, nullptr},
        {"mode 0, no destination yet", 0, true, false, true, nullptr},
        // Another mode runs as before: it converts no table, and the
        // database stays the user's.
        {"mode 1, an empty Selected Tables section", 1, true, true, false, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_destination(r.dest_exists);
        std::string p = profile(src, r.mode, "");
        if (!r.section) {
            std::string text = tk_test::read_file(p);
            text.erase(text.find("[Selected Tables]"));
            tk_test::write_file(p, text);
        }
        const std::size_t boxes_before = ui.boxes().size();
        std::optional<finish_words> finish;
        ui.dialog_handlers["sheet"] = [&](QDialog& d) {
            auto& shell = dynamic_cast<wizard_shell&>(d);
            if (!wait_for_state([&] { return shell.current_idd() == 116; }, "page 116"))
                return;
            finish = words_of(shell);
            click(&shell, sheet_finish_id);
        };
        EXPECT_EQ(run_wizard({p}, ui), 1);
        ASSERT_TRUE(finish);
        EXPECT_EQ(destination(), r.converted ? r.converted : r.dest_exists ? kept : "no database");
        if (r.refused) {
            EXPECT_EQ(ui.boxes().size(), boxes_before + 1);
            expect_refused(*finish, "The profile selects no table of the dump");
        } else {
            EXPECT_EQ(ui.boxes().size(), boxes_before);
            EXPECT_EQ(finish->text.rfind("Wizard has converted", 0), 0u) << finish->text;
        }
    }
}

TEST_F(no_table_test, TheWholeWizardWithNoTableSelectedOverwritesNothing)
{
    const std::string with_tables =
        write_dump("scott.dmp", classic_dump::whole_dump({e2e_dumps::dept(), e2e_dumps::emp()}));
    const std::string without_tables = write_dump("none.dmp", classic_dump::whole_dump({}));
    struct row {
        const char* name;
        const std::string& dump;
        bool dest_exists;  // the overwrite dialog then chooses the entire database
        bool asked;        // whether the table page asks to go on with no table
        const char* why;
    };
    const row rows[] = {
        {"Yes to going on with no table", with_tables, true, true, "No table of the dump is selected"},
        {"no destination yet", with_tables, false, true, "No table of the dump is selected"},
        {"a dump without tables", without_tables, true, false, "The dump holds no table"},
    };
    ui.dialog_handlers["121"] = [](QDialog& d) {
        click(&d, overwrite_entire_id);
        click(&d, dialog_ok_id);
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_destination(r.dest_exists);
        std::optional<finish_words> finish;
        std::size_t questions = 0;
        run_sheet([&](wizard_shell& shell) {
            click(&shell, sheet_next_id);
            ASSERT_EQ(shell.current_idd(), 134);
            fill_remote_connection(shell, "127.0.0.1", server.port, server.user);
            ASSERT_EQ(shell.current_idd(), 105);
            type(shell.current_page(), file_src_id, r.dump);
            type(shell.current_page(), file_dest_id, db);
            click(&shell, sheet_next_id);
            ASSERT_TRUE(wait_for_state([&] { return shell.current_idd() == 127; }, "page 127"));
            EXPECT_EQ(converter->n_mode, 0);
            // Nothing is added.
            const std::size_t boxes_before = ui.boxes().size();
            if (r.asked)
                ui.answers.push_back(true);
            click(&shell, sheet_next_id);
            for (std::size_t i = boxes_before; i < ui.boxes().size(); ++i)
                questions += ui.boxes()[i].kind == box_kind::question;
            ASSERT_TRUE(wait_for_state([&] { return shell.current_idd() == 116; }, "page 116"));
            finish = words_of(shell);
            click(&shell, sheet_finish_id);
        });
        EXPECT_EQ(questions, r.asked ? 1u : 0u);
        ASSERT_TRUE(finish);
        EXPECT_EQ(destination(), r.dest_exists ? kept : "no database");
        expect_refused(*finish, r.why);
    }
}
