// A role whose connections are all taken as the conversion starts (one
// session of its own beside the wizard's connection, under a limit of two):
// the conversion page's status line says that the run waits for one of
// them to close, and gives the line back to the tables once the run goes
// on; Cancel ends the wait at once, with nothing built.

#include "wizserver_quick_support.h"

#include "e2e_dumps.h"
#include "progress_page.h"
#include "run_texts.h"
#include "run_wizard.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <chrono>
#include <memory>
#include <thread>

using namespace wizard_test;

namespace {

using tk_test::occurrences;

class connection_wait_test : public quick_fixture {
protected:
    connection_wait_test() : role("wq_limited_" + std::to_string(getpid()))
    {
        exec("DROP ROLE IF EXISTS " + quoted(role), "postgres");
        exec("CREATE ROLE " + quoted(role) + " LOGIN CREATEDB CONNECTION LIMIT 2", "postgres");
    }

    ~connection_wait_test() override
    {
        try {
            // The database the run made is the role's.
            exec("DROP DATABASE IF EXISTS " + quoted(db) + " WITH (FORCE)", "postgres");
            exec("DROP ROLE IF EXISTS " + quoted(role), "postgres");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot drop " << role << ": " << e.what();
        }
    }

    // A session of the role, open for as long as it is kept.
    std::unique_ptr<pqxx::connection> session_of_role()
    {
        return std::make_unique<pqxx::connection>(server.conninfo("postgres") + " user=" + role);
    }

    // A profile of the role's that converts DEPT and EMP in mode 1 into the
    // destination, which does not exist yet.
    std::string role_profile()
    {
        const std::string src =
            write_dump("scott.dmp", classic_dump::whole_dump({e2e_dumps::dept(), e2e_dumps::emp()}));
        const std::string path = work.file("role.velc");
        tk_test::write_file(path, "[Generic settings]\r\nsrc=" + src + "\r\ndest=" + db +
                                      "\r\nmode=1\r\n[pgs settings]\r\nhost=127.0.0.1\r\nuser=" + role +
                                      "\r\npassword=\r\nport=" + std::to_string(server.port) +
                                      "\r\n[Selected Tables]\r\nDEPT\r\nEMP\r\n");
        return path;
    }

    // Whether the conversion page's status line says that the run waits.
    static bool says_it_waits(wizard_shell& shell, const std::string& text)
    {
        if (shell.current_idd() != 107)
            return false;
        auto* status = shell.page(107)->findChild<QLabel*>(QString::number(status_line_id));
        return status && status->text().toStdString() == text;
    }

    static std::string page_text(wizard_shell& shell, int id)
    {
        QWidget* page = shell.page(107);
        if (auto* label = page->findChild<QLabel*>(QString::number(id)))
            return label->text().toStdString();
        return page->findChild<QPlainTextEdit*>(QString::number(id))->toPlainText().toStdString();
    }

    bool db_exists()
    {
        pqxx::connection c(server.conninfo("postgres"));
        pqxx::nontransaction tx(c);
        return tx.exec("SELECT 1 FROM pg_database WHERE datname = " + tx.quote(db)).size() == 1;
    }

    const std::string role;
};

}  // namespace

TEST_F(connection_wait_test, TheStatusLineSaysTheRunWaitsForAConnectionOfTheRoleUntilOneCloses)
{
    const std::string profile_path = role_profile();
    auto session = session_of_role();
    const std::string waiting = connection_wait_text(role);
    bool shown = false;
    std::string status_after;
    std::string log;
    ui.dialog_handlers["sheet"] = [&](QDialog& d) {
        auto& shell = dynamic_cast<wizard_shell&>(d);
        shown = wait_for_state([&] { return says_it_waits(shell, waiting); }, "the status line to say the run waits");
        // Longer than the second for which a run used to ask again.
        QTest::qWait(2000);
        session.reset();
        if (!wait_for_state([&] { return shell.current_idd() == 116; }, "page 116 after the conversion"))
            return;
        status_after = page_text(shell, status_line_id);
        log = page_text(shell, log_box_id);
        click(&shell, sheet_finish_id);
    };
    EXPECT_EQ(run_wizard({profile_path}, ui), 1);
    EXPECT_TRUE(shown);
    EXPECT_EQ(occurrences(log, waiting + "\n"), 1u) << log;
    EXPECT_NE(status_after, waiting);
    EXPECT_TRUE(ui.boxes().empty());
    EXPECT_EQ(user_tables(), "dept,emp");
}

TEST_F(connection_wait_test, CancelWhileTheRunWaitsForAConnectionEndsItAtOnceWithNothingBuilt)
{
    const std::string profile_path = role_profile();
    const auto session = session_of_role();
    const std::string waiting = connection_wait_text(role);
    bool closed_at_once = false;
    ui.dialog_handlers["sheet"] = [&](QDialog& d) {
        auto& shell = dynamic_cast<wizard_shell&>(d);
        if (!wait_for_state([&] { return says_it_waits(shell, waiting); }, "the status line to say the run waits"))
            return;
        ui.answers.push_back(true);
        press(d, sheet_cancel_id);
        closed_at_once = wait_for_state([&] { return !shell.isVisible(); }, "the sheet to close after Cancel", 5000);
    };
    const std::size_t boxes_before = ui.boxes().size();
    EXPECT_EQ(run_wizard({profile_path}, ui), 0);
    EXPECT_TRUE(closed_at_once);
    // The exit question, then what the Cancel left.
    const auto boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), boxes_before + 2);
    EXPECT_EQ(boxes[boxes_before].kind, box_kind::question);
    EXPECT_EQ(boxes[boxes_before + 1].kind, box_kind::information);
    EXPECT_EQ(utf8(boxes[boxes_before + 1].text), "The conversion was cancelled before any table was converted.");
    EXPECT_FALSE(db_exists());
}
