// velcagent stopped by SIGINT or SIGTERM in the middle of a run: it ends the
// open progress line, says on the standard error where the run stopped and
// what the destination holds, and exits with 128 and the signal's number.
// The table underway keeps none of its rows; the tables before it stay
// whole.

#include "e2e_dumps.h"
#include "e2e_support.h"

#include <sys/wait.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::e2e_test;
using e2e::ended;
using e2e::wait_for_output;
using e2e_dumps::big_table;
using e2e_dumps::small_table;
using namespace classic_dump;
using clock_type = std::chrono::steady_clock;
using strings = std::vector<std::string>;

// Each wait here gives up well before the test's own time limit, so that a
// failure says what did not happen instead of being killed.
constexpr std::chrono::seconds wait_limit{20};

std::string interrupted_in(const std::string& table)
{
    return "The run was interrupted: table " + table +
           " was not converted (its rows are rolled back); the tables converted before it stay.\n";
}

class E2eInterrupt : public e2e_test {
protected:
    // Waits until a statement of the destination matches the condition on
    // pg_stat_activity; false, with a failure naming it, when none did.
    bool wait_for_statement(const std::string& condition)
    {
        pqxx::connection admin(server.conninfo());
        const auto limit = clock_type::now() + wait_limit;
        while (clock_type::now() < limit) {
            pqxx::nontransaction tx(admin);
            if (!tx.exec("SELECT 1 FROM pg_stat_activity WHERE datname = " + quote(db) + " AND " + condition)
                     .empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "no statement of " << db << " with " << condition << " within " << wait_limit.count()
                      << " s";
        return false;
    }

    // The interrupt's velcagent, stopped at once when the test gives up, so
    // that it never outlives the test.
    e2e::result end(const e2e::process& p)
    {
        ::kill(p.pid, SIGKILL);
        return e2e::wait_velcagent(p);
    }

    // Waits up to limit for the process's end and gives its wait status;
    // nullopt, with the process killed and awaited, when it still ran.
    static std::optional<int> wait_status(const e2e::process& p, std::chrono::seconds limit)
    {
        const auto until = clock_type::now() + limit;
        int wstatus = 0;
        for (;;) {
            const pid_t done = ::waitpid(p.pid, &wstatus, WNOHANG);
            if (done == p.pid)
                return wstatus;
            if (clock_type::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(p.pid, SIGKILL);
        while (::waitpid(p.pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }

    static std::string describe_status(int wstatus)
    {
        if (WIFSIGNALED(wstatus))
            return "ended by signal " + std::to_string(WTERMSIG(wstatus));
        if (WIFEXITED(wstatus))
            return "exited with " + std::to_string(WEXITSTATUS(wstatus));
        return "wait status " + std::to_string(wstatus);
    }

    // An event trigger that holds the statements that build keys: each
    // sleeps for the seconds given.
    void hold_keys(int seconds)
    {
        exec("CREATE FUNCTION hold() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(" +
             std::to_string(seconds) +
             "); END $$; "
             "CREATE EVENT TRIGGER hold_keys ON ddl_command_start WHEN TAG IN ('ALTER TABLE', 'CREATE INDEX') "
             "EXECUTE FUNCTION hold()");
    }

    // A dump of KEYED, with its primary key, and LATER.
    std::string keyed_dump()
    {
        table keyed = small_table("KEYED");
        keyed.primary_key = {"ID"};
        return write_dump("keyed.dmp", whole_dump({keyed, small_table("LATER")}));
    }

    // Whether velcagent has loaded KEYED's rows and is held in the statement
    // that builds its key; when it is not, it is stopped and the failure
    // recorded.
    bool held_at_key(const e2e::process& p)
    {
        if (wait_for_output(p, "Converting table KEYED (3 records)\n") &&
            wait_for_statement("wait_event = 'PgSleep' AND query LIKE 'ALTER TABLE%'"))
            return true;
        end(p);
        return false;
    }

    // The name under which a mode-0 run builds the new database.
    std::string new_db() const { return db + "_velc_new"; }

    // DEPT and EMP as a run that nothing stopped makes them.
    std::vector<std::string> reference_snapshot()
    {
        const std::string ref = write_dump("ref.dmp", whole_dump({e2e_dumps::dept(), e2e_dumps::emp()}));
        const e2e::result r = run_into(ref, db + "_2");
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        return snapshot(db + "_2");
    }
};

// Mode 0 over an existing database: PAYLOAD is copied into the new
// database built beside the old one; the signal drops the new one, and the
// old one is as it was.
TEST_F(E2eInterrupt, sigterm_during_a_copy_in_mode_0_leaves_the_old_database_unchanged)
{
    create_db(db);
    exec("CREATE TABLE old_only (id int); INSERT INTO old_only VALUES (1), (2)");
    // PAYLOAD's COPY runs long after its progress line has shown, even on a
    // quiet machine; the run takes the tables in the order of their names.
    const std::string src =
        write_dump("big.dmp",
                   whole_dump({e2e_dumps::dept(), e2e_dumps::emp(), big_table("PAYLOAD", false), small_table("TAIL")}));
    const e2e::process p = e2e::start_velcagent(args(src, {"--mode=0"}), work.path());
    if (!wait_for_output(p, "Converting table PAYLOAD")) {
        end(p);
        return;
    }
    EXPECT_TRUE(db_exists(new_db()));
    ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
    const e2e::result r = e2e::wait_velcagent(p);

    ASSERT_EQ(r.status, 143) << e2e::describe(r);
    EXPECT_EQ(r.err, "The run was interrupted in table PAYLOAD.\nThe database '" + db + "' is unchanged.\n")
        << e2e::describe(r);
    // The table's line is ended, and only the wait for the new database's
    // drop follows it.
    const std::string tail = "Converting table PAYLOAD\nDropping the unfinished database '" + new_db() + "' ...\n";
    ASSERT_GE(r.out.size(), tail.size()) << e2e::describe(r);
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << e2e::describe(r);
    EXPECT_NE(r.out.find("Converting table EMP (14 records)\n"), std::string::npos) << e2e::describe(r);

    EXPECT_EQ(tables(), strings{"old_only"});
    EXPECT_EQ(count("old_only"), "2");
    EXPECT_FALSE(db_exists(new_db()));
}

// A run killed outright leaves its new database behind, recognisable by its
// name; the next run drops it, and its own complete run replaces the old
// database with what the dump holds.
TEST_F(E2eInterrupt, the_run_after_a_sigkilled_one_replaces_its_leftover_and_the_old_database)
{
    create_db(db);
    exec("CREATE TABLE old_only (id int); INSERT INTO old_only VALUES (1), (2)");
    const std::string big =
        write_dump("big.dmp", whole_dump({e2e_dumps::dept(), big_table("PAYLOAD", false), small_table("TAIL")}));
    const e2e::process p = e2e::start_velcagent(args(big, {"--mode=0"}), work.path());
    if (!wait_for_output(p, "Converting table PAYLOAD")) {
        end(p);
        return;
    }
    end(p);
    ASSERT_TRUE(db_exists(new_db()));
    EXPECT_EQ(tables(), strings{"old_only"});
    EXPECT_EQ(count("old_only"), "2");

    const std::string src = write_dump("small.dmp", whole_dump({e2e_dumps::dept(), e2e_dumps::emp()}));
    const e2e::result r = run(args(src, {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "") << e2e::describe(r);
    EXPECT_FALSE(db_exists(new_db()));
    EXPECT_TRUE(db_gone_soon(db + "_velc_old"));
    EXPECT_EQ(snapshot(db), reference_snapshot());
}

// Two mode-0 runs into one name, started together or a moment apart: the
// second is refused at once and changes nothing, the first completes, and
// nothing is left beside the database.
TEST_F(E2eInterrupt, of_two_mode_0_runs_into_one_name_the_second_is_refused_and_the_first_completes)
{
    const std::string big =
        write_dump("big.dmp", whole_dump({e2e_dumps::dept(), big_table("PAYLOAD", false), small_table("TAIL")}));
    const std::string refusal = "Error:\nAnother conversion into '" + db +
                                "' is under way: this one changes nothing; run it again once that one has ended.\n";
    for (const int apart_ms : {0, 200}) {
        SCOPED_TRACE(apart_ms);
        exec("DROP DATABASE IF EXISTS " + quote_ident(db) + " WITH (FORCE)", "postgres");
        create_db(db);
        exec("CREATE TABLE old_only (id int); INSERT INTO old_only VALUES (1), (2)");
        const e2e::process first = e2e::start_velcagent(args(big, {"--mode=0"}), work.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(apart_ms));
        // Its output in files of its own.
        const std::string second_dir = work.path() + "/second";
        std::filesystem::create_directories(second_dir);
        const e2e::process second = e2e::start_velcagent(args(big, {"--mode=0"}), second_dir);
        const e2e::result a = e2e::wait_velcagent(first);
        const e2e::result b = e2e::wait_velcagent(second);
        // Started together, either may be the first to claim the name.
        const bool a_first = a.status == 0;
        const e2e::result& done = a_first ? a : b;
        const e2e::result& refused = a_first ? b : a;
        EXPECT_EQ(done.status, 0) << e2e::describe(done);
        EXPECT_EQ(done.err, "") << e2e::describe(done);
        EXPECT_EQ(refused.status, 255) << e2e::describe(refused);
        EXPECT_EQ(refused.err, refusal) << e2e::describe(refused);
        EXPECT_EQ(refused.out, "") << e2e::describe(refused);
        EXPECT_EQ(tables(), (strings{"dept", "payload", "tail"}));
        EXPECT_EQ(count("payload"), "200000");
        EXPECT_FALSE(db_exists(new_db()));
        EXPECT_TRUE(db_gone_soon(db + "_velc_old"));
    }
}

// SIGTERM while the COPY waits for a lock that another session holds: the
// waiting statement is cancelled, and the rows the table had before the run
// are all it has.
TEST_F(E2eInterrupt, sigterm_while_the_copy_waits_cancels_it_and_exits_143)
{
    create_db(db);
    exec("CREATE TABLE payload (id integer, name varchar(200)); "
         "INSERT INTO payload VALUES (0, 'before the run')");
    const std::string src =
        write_dump("big.dmp", whole_dump({small_table("FIRST"), big_table("PAYLOAD", false), small_table("TAIL")}));
    pqxx::connection locker(server.conninfo(db));
    pqxx::work lock(locker);
    lock.exec("LOCK TABLE payload IN SHARE MODE");
    const e2e::process p = e2e::start_velcagent(args(src, {"--mode=3"}), work.path());
    if (!wait_for_output(p, "Converting table PAYLOAD") ||
        !wait_for_statement("wait_event_type = 'Lock' AND query LIKE 'COPY%'")) {
        end(p);
        return;
    }
    ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
    const e2e::result r = e2e::wait_velcagent(p);
    lock.abort();

    ASSERT_EQ(r.status, 143) << e2e::describe(r);
    // PAYLOAD's rows are rolled back: only FIRST, which the run made, is
    // changed.
    EXPECT_EQ(r.err, interrupted_in("PAYLOAD") + "The run changed these tables of the database '" + db + "': FIRST.\n")
        << e2e::describe(r);
    EXPECT_NE(r.out.find("Converting table FIRST (3 records)\nCreating schema if necessary: 'public'\n"
                         "Converting table PAYLOAD\n"),
              std::string::npos)
        << e2e::describe(r);
    EXPECT_EQ(r.out.find("TAIL"), std::string::npos) << e2e::describe(r);
    EXPECT_EQ(rows("SELECT id || ':' || name FROM payload"), strings{"0:before the run"});
    EXPECT_EQ(rows("SELECT id || ':' || name FROM first ORDER BY id"), (strings{"1:one", "2:two", "3:three"}));
    EXPECT_EQ(tables(), (strings{"first", "payload"}));
}

// Once a table's rows are committed, an interrupt while its keys are built
// cancels the key's statement; the rows stay, and the message says the keys
// are missing. The key statement is held by an event trigger that sleeps.
TEST_F(E2eInterrupt, sigint_while_a_key_is_built_keeps_the_rows_and_says_the_keys_are_missing)
{
    const std::string src = keyed_dump();
    create_db(db);
    hold_keys(60);
    const e2e::process p = e2e::start_velcagent(args(src, {"--mode=1"}), work.path());
    if (!held_at_key(p))
        return;
    ASSERT_EQ(::kill(p.pid, SIGINT), 0);
    const e2e::result r = e2e::wait_velcagent(p);

    ASSERT_EQ(r.status, 130) << e2e::describe(r);
    EXPECT_EQ(r.err, "The run was interrupted: table KEYED was converted, without all of its keys and indexes; "
                     "the tables converted before it stay.\nThe run changed these tables of the database '" +
                         db + "': KEYED.\n")
        << e2e::describe(r);
    EXPECT_EQ(r.out.find("LATER"), std::string::npos) << e2e::describe(r);
    EXPECT_EQ(count("keyed"), "3");
    EXPECT_EQ(query("SELECT count(*) FROM pg_index WHERE indrelid = 'public.keyed'::regclass"), "0");
    EXPECT_EQ(tables(), strings{"keyed"});
}

// A second SIGINT does not wait for the wind-down of the first: it ends
// velcagent at once, by the signal's default action. The statement that
// builds KEYED's key refuses the first interrupt's cancel (it catches it and
// sleeps on), so that the wind-down cannot end by itself; the name it then
// takes says the cancel arrived, and with it the first interrupt.
// One cancel request can reach the backend twice (the postmaster sends
// SIGINT to the backend and then to its process group), and on a loaded
// machine the second can come once the first is caught: it may land in the
// sleep or between statements of the handler. The inner block refuses it in
// the sleep, the outer one anywhere else (and names the session again, as
// leaving a block by an error takes back what set_config did in it).
TEST_F(E2eInterrupt, a_second_sigint_ends_the_run_at_once)
{
    const std::string src = keyed_dump();
    create_db(db);
    exec("CREATE FUNCTION hold() RETURNS event_trigger LANGUAGE plpgsql AS $$ "
         "DECLARE deadline timestamptz := clock_timestamp() + interval '60 s'; "
         "BEGIN LOOP BEGIN LOOP "
         "BEGIN PERFORM pg_sleep_until(deadline); RETURN; "
         "EXCEPTION WHEN query_canceled THEN PERFORM set_config('application_name', 'cancel_refused', false); "
         "END; END LOOP; "
         "EXCEPTION WHEN query_canceled THEN PERFORM set_config('application_name', 'cancel_refused', false); "
         "END; END LOOP; END $$; "
         "CREATE EVENT TRIGGER hold_keys ON ddl_command_start WHEN TAG IN ('ALTER TABLE', 'CREATE INDEX') "
         "EXECUTE FUNCTION hold()");
    const e2e::process p = e2e::start_velcagent(args(src, {"--mode=1"}), work.path());
    if (!held_at_key(p))
        return;
    ASSERT_EQ(::kill(p.pid, SIGINT), 0);
    if (!wait_for_statement("application_name = 'cancel_refused' AND wait_event = 'PgSleep'")) {
        end(p);
        return;
    }
    ASSERT_FALSE(ended(p)) << "velcagent ended before the second SIGINT";
    ASSERT_EQ(::kill(p.pid, SIGINT), 0);
    const std::optional<int> status = wait_status(p, std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "velcagent still waited for its wind-down 10 s after the second SIGINT";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << describe_status(*status);
}

// A signal that was ignored when velcagent started (as nohup, or a shell
// without job control for a job in the background, leave SIGINT) stays
// ignored: the run goes on to its end and exits 0.
TEST_F(E2eInterrupt, a_signal_ignored_at_the_start_stays_ignored_and_the_run_completes)
{
    const std::string src = keyed_dump();
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        exec("DROP DATABASE IF EXISTS " + quote_ident(db) + " WITH (FORCE)", "postgres");
        create_db(db);
        hold_keys(2);
        // The child inherits what this process does with the signal at its
        // start; the test's own action comes back at once.
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(::sigaction(sig, &ignore, &before), 0);
        const e2e::process p = e2e::start_velcagent(args(src, {"--mode=1"}), work.path());
        ::sigaction(sig, &before, nullptr);
        if (!held_at_key(p))
            return;
        ASSERT_EQ(::kill(p.pid, sig), 0);
        const e2e::result r = e2e::wait_velcagent(p);
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "") << e2e::describe(r);
        EXPECT_NE(r.out.find("Converting table LATER (3 records)\n"), std::string::npos) << e2e::describe(r);
        EXPECT_EQ(tables(), (strings{"keyed", "later"}));
        EXPECT_EQ(query("SELECT count(*) FROM pg_index WHERE indrelid = 'public.keyed'::regclass"), "1");
    }
}

// SIGTERM while the dump is still being read: nothing was converted, and
// the run says so. velcagent is stopped as soon as it says it reads the
// dump, so that the signal is there before the reading can end.
TEST_F(E2eInterrupt, sigterm_while_the_dump_is_read_says_no_table_was_converted)
{
    const std::string src = write_dump(
        "big.dmp", whole_dump({big_table("FIRST", false), big_table("SECOND", false), small_table("TAIL")}));
    const e2e::process p = e2e::start_velcagent(args(src, {"--mode=1"}), work.path());
    const auto limit = clock_type::now() + wait_limit;
    bool reading = false;
    while (!reading && clock_type::now() < limit && !ended(p))
        reading = tk_test::read_file(p.out_path).find("Reading file ") != std::string::npos;
    if (reading)
        ::kill(p.pid, SIGSTOP);
    if (!reading) {
        ADD_FAILURE() << "velcagent did not say it reads the dump\n--- stdout:\n" << tk_test::read_file(p.out_path)
                      << "--- stderr:\n" << tk_test::read_file(p.err_path);
        end(p);
        return;
    }
    // Stopped before the reading ended: the dump's tables are not counted yet.
    const std::string so_far = tk_test::read_file(p.out_path);
    if (so_far.find("Converting Oracle dump file") != std::string::npos) {
        ADD_FAILURE() << "velcagent read the whole dump before it could be stopped:\n" << so_far;
        end(p);
        return;
    }
    ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
    ASSERT_EQ(::kill(p.pid, SIGCONT), 0);
    const e2e::result r = e2e::wait_velcagent(p);

    ASSERT_EQ(r.status, 143) << e2e::describe(r);
    EXPECT_EQ(r.err, "The run was interrupted before any table was converted.\n") << e2e::describe(r);
    EXPECT_EQ(r.out.find("Converting"), std::string::npos) << e2e::describe(r);
    EXPECT_FALSE(db_exists(db));
}

}  // namespace
