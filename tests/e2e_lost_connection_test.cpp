// velcagent losing its server connection mid-run: the backend is ended from
// another session, as an administrator, an out-of-memory kill or a restart
// would do. The run reports it once where it happened, touches no further
// table, and ends at once with 255.

#include "e2e_dumps.h"
#include "e2e_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tk_test::occurrences;
using e2e::e2e_test;
using e2e_dumps::big_table;
using e2e_dumps::small_table;
using namespace classic_dump;
using clock_type = std::chrono::steady_clock;

// The process's environment unreadable while it lives: a getenv of any
// thread (a connection's defaults, say) faults at once, as one walking an
// array that setenv has just freed may.
class unreadable_environment {
public:
    unreadable_environment()
        : size(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
          page(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)), saved(environ)
    {
        if (page == MAP_FAILED)
            throw std::runtime_error("no page for the unreadable environment");
        environ = static_cast<char**>(page);
    }
    ~unreadable_environment()
    {
        environ = saved;
        munmap(page, size);
    }
    unreadable_environment(const unreadable_environment&) = delete;
    unreadable_environment& operator=(const unreadable_environment&) = delete;

private:
    std::size_t size;
    void* page;
    char** saved;
};

class E2eLostConnection : public e2e_test {
protected:
    // Ends the backend that the query finds (its first column is the pid)
    // as soon as it finds one; gives the time of the end, or nothing within
    // the time limit. The connection is made here, not in the thread: its
    // defaults come from the environment, which the test goes on to change
    // (the leak suppressions), and setenv may free the array that a getenv
    // of another thread is walking.
    void end_backend_when(const std::string& find_pid_sql)
    {
        auto admin = std::make_unique<pqxx::connection>(server.conninfo());
        killer = std::thread([this, find_pid_sql, admin = std::move(admin)] {
            try {
                const auto limit = clock_type::now() + e2e::velcagent_deadline;
                while (clock_type::now() < limit && !give_up) {
                    pqxx::nontransaction tx(*admin);
                    const pqxx::result r = tx.exec(find_pid_sql);
                    if (!r.empty()) {
                        tx.exec("SELECT pg_terminate_backend(" + std::string(r[0][0].c_str()) + ")");
                        ended_at = clock_type::now();
                        ended = true;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            } catch (const std::exception& e) {
                killer_failure = e.what();
            }
        });
    }

    void join_killer()
    {
        give_up = true;
        if (killer.joinable())
            killer.join();
    }

    ~E2eLostConnection() override { join_killer(); }

    // Status 255 and exactly one report, at where, with the server's or
    // libpq's text of the closed connection.
    static void expect_one_loss_report(const e2e::result& r, const std::string& where)
    {
        EXPECT_EQ(r.status, 255) << e2e::describe(r);
        const std::string all = r.out + r.err;
        EXPECT_EQ(occurrences(all, "Error:"), 1u) << e2e::describe(r);
        EXPECT_NE(all.find(where), std::string::npos) << e2e::describe(r);
        EXPECT_TRUE(all.find("server closed the connection unexpectedly") != std::string::npos ||
                    all.find("terminating connection due to administrator command") != std::string::npos)
            << e2e::describe(r);
    }

    std::thread killer;
    std::atomic<bool> give_up{false};
    std::atomic<bool> ended{false};
    clock_type::time_point ended_at;
    std::string killer_failure;
};

// The tests set velcagent's environment (the leak suppressions) while the
// backend is awaited, and setenv may free the environment's array under a
// getenv of another thread. Here the environment is unreadable until the
// awaiting thread's query has reached the server.
TEST_F(E2eLostConnection, the_environment_may_change_while_a_backend_is_awaited)
{
    pqxx::connection watcher(server.conninfo());
    const std::string mark = "awaited_" + std::to_string(getpid());
    end_backend_when("SELECT pid FROM pg_stat_activity WHERE '" + mark + "' = ''");
    bool seen = false;
    {
        const unreadable_environment gone;
        const auto limit = clock_type::now() + std::chrono::seconds(10);
        while (!seen && clock_type::now() < limit) {
            pqxx::nontransaction tx(watcher);
            seen = !tx.exec("SELECT 1 FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%" +
                            mark + "%'")
                        .empty();
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    join_killer();
    EXPECT_EQ(killer_failure, "");
    EXPECT_TRUE(seen) << "the awaiting thread's query never reached the server";
    EXPECT_FALSE(ended);
}

TEST_F(E2eLostConnection, a_backend_ended_during_the_copy_is_one_report_and_255)
{
    const std::string src = write_dump("big.dmp", whole_dump({big_table("BIG", true), small_table("LATER")}));
    // The COPY of BIG has begun and rows have reached the server.
    end_backend_when("SELECT pid FROM pg_stat_progress_copy WHERE datname = " + quote(db) +
                     " AND tuples_processed > 0");
    const e2e::process p = e2e::start_velcagent(args(src), work.path());
    const e2e::result r = e2e::wait_velcagent(p);
    const auto exited_at = clock_type::now();
    join_killer();
    ASSERT_EQ(killer_failure, "");
    ASSERT_TRUE(ended) << "the COPY was never seen running\n" << e2e::describe(r);

    expect_one_loss_report(r, "BIG, record #");
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find("records)"), std::string::npos) << "no record count\n" << e2e::describe(r);
    EXPECT_EQ(all.find("Converting table LATER"), std::string::npos) << e2e::describe(r);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(exited_at - ended_at).count(), 10)
        << e2e::describe(r);
    // BIG's COPY was rolled back with the connection; LATER was never made.
    EXPECT_EQ(count("big"), "0");
    EXPECT_EQ(tables(), (std::vector<std::string>{"big"}));
}

// Mode 0 over an existing database: the COPY goes into the new database
// built beside the old one. Its backend ended, the run drops the new
// database on a connection of its own, and the old one is as it was.
TEST_F(E2eLostConnection, a_backend_ended_during_a_mode_0_copy_leaves_the_old_database_unchanged)
{
    create_db(db);
    exec("CREATE TABLE old_only (id int); INSERT INTO old_only VALUES (1), (2)");
    const std::string src =
        write_dump("big.dmp", whole_dump({small_table("ALPHA"), big_table("BIG", true), small_table("LATER")}));
    end_backend_when("SELECT pid FROM pg_stat_progress_copy WHERE datname = " + quote(db + "_velc_new") +
                     " AND tuples_processed > 100");
    pass_over_the_lost_result();
    const e2e::result r = run(args(src, {"--mode=0"}));
    join_killer();
    ASSERT_EQ(killer_failure, "");
    ASSERT_TRUE(ended) << "the COPY was never seen running\n" << e2e::describe(r);

    expect_one_loss_report(r, "BIG, record #");
    const std::string last_words = "The database '" + db + "' is unchanged.\n";
    ASSERT_GE(r.err.size(), last_words.size()) << e2e::describe(r);
    EXPECT_EQ(r.err.substr(r.err.size() - last_words.size()), last_words) << e2e::describe(r);
    EXPECT_NE(r.out.find("Converting table ALPHA (3 records)"), std::string::npos) << e2e::describe(r);
    EXPECT_EQ(tables(), (std::vector<std::string>{"old_only"}));
    EXPECT_EQ(count("old_only"), "2");
    EXPECT_FALSE(db_exists(db + "_velc_new"));
}

// In the other modes the last words name the tables the run changed.
TEST_F(E2eLostConnection, a_backend_ended_at_the_second_tables_first_statement_is_one_report_and_255)
{
    const std::string src = write_dump("two.dmp", whole_dump({small_table("FIRST"), small_table("SECOND"),
                                                              small_table("THIRD")}));
    // SECOND is there already, and in mode 1 the run drops it first: a lock
    // held here keeps that statement waiting, with FIRST converted, until
    // the backend is ended.
    create_db(db);
    exec("CREATE TABLE second (id int); INSERT INTO second VALUES (42)");
    pqxx::connection locker(server.conninfo(db));
    pqxx::work lock(locker);
    lock.exec("LOCK TABLE second IN ACCESS EXCLUSIVE MODE");
    end_backend_when("SELECT pid FROM pg_stat_activity WHERE datname = " + quote(db) +
                     " AND wait_event_type = 'Lock' AND query LIKE 'DROP TABLE%'");
    pass_over_the_lost_result();
    const e2e::result r = run(args(src, {"--mode=1"}));
    join_killer();
    lock.abort();
    ASSERT_EQ(killer_failure, "");
    ASSERT_TRUE(ended) << "the drop was never seen waiting\n" << e2e::describe(r);

    expect_one_loss_report(r, "SECOND: Cannot drop table");
    EXPECT_NE(r.err.find("The run changed these tables of the database '" + db + "': FIRST.\n"), std::string::npos)
        << e2e::describe(r);
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("Converting table FIRST (3 records)"), std::string::npos) << e2e::describe(r);
    EXPECT_EQ(occurrences(all, "records)"), 1u) << e2e::describe(r);
    EXPECT_EQ(all.find("THIRD"), std::string::npos) << e2e::describe(r);
    EXPECT_EQ(count("first"), "3");
    EXPECT_EQ(query("SELECT string_agg(id::text, ',') FROM second"), "42");
    EXPECT_EQ(tables(), (std::vector<std::string>{"first", "second"}));
}

// The rows of a table the run makes are in before its keys: a backend
// ended at the first key leaves them committed, and the loss is the one
// report. The first key statement is held (an event trigger sleeps in it)
// until the backend is ended.
TEST_F(E2eLostConnection, a_backend_ended_at_the_first_key_is_one_report_and_255_and_the_rows_stay)
{
    table keyed = small_table("KEYED");
    keyed.primary_key = {"ID"};
    keyed.indexes = {{"KEYED_NAME", {"NAME"}}};
    const std::string src = write_dump("keyed.dmp", whole_dump({keyed, small_table("LATER")}));
    create_db(db);
    exec("CREATE FUNCTION hold() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(60); END $$; "
         "CREATE EVENT TRIGGER hold_keys ON ddl_command_start WHEN TAG IN ('ALTER TABLE', 'CREATE INDEX') "
         "EXECUTE FUNCTION hold()");
    end_backend_when("SELECT pid FROM pg_stat_activity WHERE datname = " + quote(db) +
                     " AND wait_event = 'PgSleep' AND query LIKE 'ALTER TABLE%'");
    pass_over_the_lost_result();
    const e2e::result r = run(args(src, {"--mode=1"}));
    join_killer();
    ASSERT_EQ(killer_failure, "");
    ASSERT_TRUE(ended) << "the key was never seen being built\n" << e2e::describe(r);

    expect_one_loss_report(r, "Table KEYED: primary key KEYED_PK not created: ");
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("Converting table KEYED (3 records)"), std::string::npos) << e2e::describe(r);
    EXPECT_EQ(all.find("Converting table LATER"), std::string::npos) << e2e::describe(r);
    EXPECT_EQ(count("keyed"), "3");
    EXPECT_EQ(query("SELECT count(*) FROM pg_index WHERE indrelid = 'public.keyed'::regclass"), "0");
    EXPECT_EQ(tables(), (std::vector<std::string>{"keyed"}));
}

}  // namespace
