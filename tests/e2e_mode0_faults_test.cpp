// Mode 0 stopped at each step of its replacement: velcagent killed
// (SIGKILL, SIGTERM), the server restarted, a second run at that moment, a
// run of another role or mode beside it. Whatever the moment, the
// destination stands under its own name, with its old tables and comment
// or with the whole new content and no mark, and the next ordinary run ends
// 0 and leaves nothing beside it.
//
// velcagent is held at a step by its pause point: the first statement it
// is about to send that holds a given text. These tests run on a cluster
// of their own, which they restart, reconfigure and give roles to.

#include "e2e_dumps.h"
#include "e2e_support.h"

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using tk_test::occurrences;
using namespace classic_dump;
using clock_type = std::chrono::steady_clock;
using strings = std::vector<std::string>;

// Each wait gives up well before the test's own time limit, so that a
// failure says what did not happen instead of being killed.
constexpr std::chrono::seconds wait_limit{20};

const char* const own_words = "the user's own words";

// The cluster of this test program, started at its first use and stopped
// at its end.
struct own_cluster {
    pg_test::server_info info = pg_test::start_server();
    ~own_cluster() { pg_test::stop_server(info); }
};

const pg_test::server_info& cluster()
{
    static own_cluster c;
    return c.info;
}

std::string joined(const strings& items)
{
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

class E2eModeZeroFaults : public e2e::e2e_test {
protected:
    E2eModeZeroFaults() : e2e_test(cluster()) {}

    void SetUp() override
    {
#ifndef VELC_TEST_SEAMS
        GTEST_SKIP() << "velcagent is built without the pause points that these tests arm (VELC_TEST_SEAMS)";
#endif
        src = write_dump("d.dmp", whole_dump({e2e_dumps::dept(), e2e_dumps::emp()}));
        const e2e::result r = run_into(src, db + "_2");
        ASSERT_EQ(r.status, 0) << e2e::describe(r);
        reference = snapshot(db + "_2");
    }

    std::string building() const { return db + "_velc_new"; }
    std::string retired() const { return db + "_velc_old"; }

    // The destination as a user has it: a table, its rows and a comment of
    // their own; nothing under the names a run uses beside it.
    void make_old()
    {
        for (const std::string& name : {db, building(), retired()})
            exec("DROP DATABASE IF EXISTS " + quote_ident(name) + " WITH (FORCE)", "postgres");
        create_db(db);
        exec("CREATE TABLE old_only (id int); INSERT INTO old_only VALUES (1), (2)");
        exec("COMMENT ON DATABASE " + quote_ident(db) + " IS " + quote(own_words), "postgres");
    }

    // The database's comment; "<null>" without one, "<none>" without the
    // database.
    std::string comment_of(const std::string& name)
    {
        return query("SELECT shobj_description(oid, 'pg_database') FROM pg_database WHERE datname = " + quote(name),
                     "postgres");
    }

    // What the destination holds: "old" (its own table, rows and comment),
    // "new" (what the dump holds, without a comment), or else what it is.
    std::string holds()
    {
        if (!db_exists(db))
            return "missing";
        const strings t = tables();
        const std::string comment = comment_of(db);
        if (t == strings{"old_only"} && count("old_only") == "2" && comment == own_words)
            return "old";
        if (snapshot(db) == reference && comment == "<null>")
            return "new";
        return "tables " + joined(t) + " with the comment " + comment;
    }

    // The steps of a replacement, each by the text of the statement that
    // velcagent is held before.
    struct step {
        const char* what;
        std::string at;
        // What a kill there leaves: the old content ("old") or the new.
        const char* after_kill;
    };
    std::vector<step> steps() const
    {
        const std::string x = quote_ident(db);
        return {
            {"the new database's CREATE", "CREATE DATABASE " + quote_ident(building()), "old"},
            {"the new database's mark", "COMMENT ON DATABASE " + quote_ident(building()), "old"},
            {"the first rename", "RENAME TO " + quote_ident(retired()), "old"},
            {"the second rename", "RENAME TO " + x, "old"},
            {"the mark's removal", "COMMENT ON DATABASE " + x + " IS NULL", "old"},
            {"the commit of the renames", "COMMIT", "old"},
            {"the old database's drop", "DROP DATABASE IF EXISTS " + quote_ident(retired()), "new"},
        };
    }

    // Connection options as another role.
    std::vector<std::string> as_role(const std::string& role) const
    {
        return {"--host=" + server.socket_dir, "--port=" + std::to_string(server.port), "--user=" + role};
    }

    // velcagent into the destination with the arguments, held before the
    // first statement it is about to send that holds the text; its output
    // in a folder of its own.
    e2e::process start_held(const std::string& at, const std::vector<std::string>& arguments,
                            const std::string& name = "held")
    {
        pause_file = work.path() + "/" + name + ".pause";
        std::filesystem::remove(pause_file);
        const std::string dir = work.path() + "/" + name;
        std::filesystem::create_directories(dir);
        tk_test::scoped_env pause_at("VELC_PAUSE_AT", at);
        tk_test::scoped_env pause_file_env("VELC_PAUSE_FILE", pause_file);
        return e2e::start_velcagent(arguments, dir);
    }

    // velcagent that no pause holds; its output in a folder of its own.
    e2e::process start_free(const std::vector<std::string>& arguments, const std::string& name)
    {
        const std::string dir = work.path() + "/" + name;
        std::filesystem::create_directories(dir);
        tk_test::scoped_env pause_at("VELC_PAUSE_AT", std::nullopt);
        return e2e::start_velcagent(arguments, dir);
    }

    // Whether the started velcagent is held; when it is not (it ended, or
    // did not come there in time), it is stopped and the failure recorded.
    bool held(const e2e::process& p)
    {
        const auto limit = clock_type::now() + wait_limit;
        while (clock_type::now() < limit) {
            if (std::filesystem::exists(pause_file))
                return true;
            int status = 0;
            if (::waitpid(p.pid, &status, WNOHANG) == p.pid) {
                ADD_FAILURE() << "velcagent ended before it was held:\n--- stdout:\n"
                              << tk_test::read_file(p.out_path) << "--- stderr:\n"
                              << tk_test::read_file(p.err_path);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "velcagent was not held within " << wait_limit.count() << " s";
        ::kill(p.pid, SIGKILL);
        e2e::wait_process(p, wait_limit);
        return false;
    }

    // Lets the held velcagent go on.
    void release() { std::filesystem::remove(pause_file); }

    // The destination as a user has it, and a mode-0 run into it held at
    // the step; none when the run did not come there (a failure says why).
    std::optional<e2e::process> replacement_held_at(const step& s)
    {
        make_old();
        const e2e::process p = start_held(s.at, args(src, {"--mode=0"}));
        if (!held(p))
            return std::nullopt;
        return p;
    }

    // The next ordinary run: it ends 0, the destination holds the new
    // content, and nothing stays beside it.
    void expect_next_run_clean()
    {
        const e2e::result r = run(args(src, {"--mode=0"}));
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "") << e2e::describe(r);
        EXPECT_EQ(holds(), "new");
        EXPECT_FALSE(db_exists(building()));
        EXPECT_TRUE(db_gone_soon(retired()));
    }

    // Waits until a session of the cluster matches the condition on
    // pg_stat_activity; false, with a failure, when none did.
    bool wait_for_session(const std::string& condition)
    {
        const auto limit = clock_type::now() + wait_limit;
        while (clock_type::now() < limit) {
            if (query("SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND " + condition,
                      "postgres") != "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "no session with " << condition << " within " << wait_limit.count() << " s";
        return false;
    }

    // A role that may hold limit connections and create databases, the
    // owner of the destination as make_old leaves it; none of its sessions
    // is left from a case before (the old database's drop of a run goes on
    // after the run has ended).
    std::string role_with_limit(int limit)
    {
        const std::string role = "velc_limited";
        if (query("SELECT count(*) FROM pg_roles WHERE rolname = " + quote(role), "postgres") == "0")
            exec("CREATE ROLE " + quote_ident(role) + " LOGIN CREATEDB", "postgres");
        const auto until = clock_type::now() + wait_limit;
        while (query("SELECT count(*) FROM pg_stat_activity WHERE usename = " + quote(role), "postgres") != "0" &&
               clock_type::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        exec("ALTER ROLE " + quote_ident(role) + " CONNECTION LIMIT " + std::to_string(limit), "postgres");
        make_old();
        exec("ALTER DATABASE " + quote_ident(db) + " OWNER TO " + quote_ident(role), "postgres");
        return role;
    }

    // Sessions of the role, open for as long as they are kept.
    std::vector<std::unique_ptr<pqxx::connection>> sessions_of(const std::string& role, int n)
    {
        std::vector<std::unique_ptr<pqxx::connection>> out;
        for (int i = 0; i < n; ++i)
            out.push_back(std::make_unique<pqxx::connection>(server.conninfo("postgres") + " user=" + role));
        return out;
    }

    // A mode-0 run into the destination as the role, with further arguments.
    std::vector<std::string> as_role_args(const std::string& role, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> a = {"--src=" + src, "--dest=" + db, "--mode=0"};
        for (const std::string& c : as_role(role))
            a.push_back(c);
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    // What a run says once as it waits for a connection of the role.
    static std::string waiting_words(const std::string& role)
    {
        return "The role '" + role +
               "' has as many connections as its limit allows: waiting up to 30 s for one of them to close ...\n";
    }

    // The server's refusal of a connection for the role's limit, in
    // libpq's words.
    std::string role_refusal(const std::string& role) const
    {
        return "connection to server on socket \"" + server.socket_dir + "/.s.PGSQL." + std::to_string(server.port) +
               "\" failed: FATAL:  too many connections for role \"" + role + "\"";
    }

    // The session that shows a run's claim of the kind, ended by the server
    // as a restart would end it; false, with a failure, when there was none.
    bool end_claim_session(const std::string& kind)
    {
        const std::string claim = "application_name LIKE " + quote("velc " + kind + " %");
        if (!wait_for_session(claim))
            return false;
        exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE " + claim, "postgres");
        const auto until = clock_type::now() + wait_limit;
        while (query("SELECT count(*) FROM pg_stat_activity WHERE " + claim, "postgres") != "0") {
            if (clock_type::now() >= until) {
                ADD_FAILURE() << "the session with " << claim << " did not end";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::string src;
    strings reference;
    std::string pause_file;
};

// SIGKILL at each step: the destination is whole (old up to the commit of
// the renames, new after it), its comment is its own, and the next run
// cleans up what the killed one left and completes.
TEST_F(E2eModeZeroFaults, a_sigkill_at_any_step_of_the_replacement_leaves_the_database_whole)
{
    for (const step& s : steps()) {
        SCOPED_TRACE(s.what);
        const std::optional<e2e::process> p = replacement_held_at(s);
        if (!p)
            continue;
        ::kill(p->pid, SIGKILL);
        e2e::wait_process(*p, wait_limit);
        release();
        EXPECT_EQ(holds(), s.after_kill);
        expect_next_run_clean();
    }
}

// SIGTERM at each step: before the renames the run stops and says the
// database is unchanged; once they have begun it completes them. Either
// way the database is whole and nothing of the run's stays beside it.
TEST_F(E2eModeZeroFaults, a_sigterm_at_any_step_of_the_replacement_leaves_the_database_whole_and_says_so)
{
    const std::string unchanged = "The database '" + db + "' is unchanged.\n";
    struct expectation {
        int status;
        std::string err;
        const char* holds;
    };
    const std::vector<step> all = steps();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const step& s = all[i];
        SCOPED_TRACE(s.what);
        const std::optional<e2e::process> p = replacement_held_at(s);
        if (!p)
            continue;
        ::kill(p->pid, SIGTERM);
        // The signal is taken before the run goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release();
        const e2e::result r = e2e::wait_velcagent(*p);
        const expectation e =
            i < 2 ? expectation{143, "The run was interrupted before any table was converted.\n" + unchanged, "old"}
                  : expectation{0, "", "new"};
        EXPECT_EQ(r.status, e.status) << e2e::describe(r);
        EXPECT_EQ(r.err, e.err) << e2e::describe(r);
        EXPECT_EQ(holds(), e.holds);
        EXPECT_FALSE(db_exists(building()));
        EXPECT_TRUE(db_gone_soon(retired()));
        expect_next_run_clean();
    }
}

// The old database whose drop did not come about after the replacement
// stands under its retired name with the user's own comment after the
// run's mark. A later run that finds the destination's name free (the
// user dropped the new content) gives it its name back, and its comment.
TEST_F(E2eModeZeroFaults, an_old_database_that_was_not_dropped_keeps_the_users_comment_and_gets_it_back)
{
    make_old();
    const e2e::process p = start_held("DROP DATABASE IF EXISTS " + quote_ident(retired()), args(src, {"--mode=0"}));
    if (!held(p))
        return;
    ::kill(p.pid, SIGKILL);
    e2e::wait_process(p, wait_limit);
    release();
    EXPECT_EQ(holds(), "new");
    const std::string kept = comment_of(retired());
    const std::string own_line = std::string("\n") + own_words;
    EXPECT_TRUE(kept.size() > own_line.size() &&
                kept.compare(kept.size() - own_line.size(), std::string::npos, own_line) == 0)
        << kept;
    exec("DROP DATABASE " + quote_ident(db) + " WITH (FORCE)", "postgres");
    const e2e::result r = run(args(src, {"--mode=1", "--tab_file=" + table_list({"DEPT"})}));
    EXPECT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(tables(), (strings{"dept", "old_only"}));
    EXPECT_EQ(count("old_only"), "2");
    EXPECT_EQ(comment_of(db), own_words);
    EXPECT_FALSE(db_exists(retired()));
}

// A session of the user's on the database when the replacement comes: the
// server holds the first rename while it waits for that session to leave,
// and completes it once it has left, also when velcagent was killed in the
// meantime. The rename was never committed: the database keeps its name.
TEST_F(E2eModeZeroFaults, a_rename_that_the_server_completes_after_the_kill_is_undone)
{
    make_old();
    const e2e::process p = start_held("RENAME TO " + quote_ident(retired()), args(src, {"--mode=0"}));
    if (!held(p))
        return;
    auto users_session = std::make_unique<pqxx::connection>(server.conninfo(db));
    release();
    const std::string renaming = "query LIKE " + quote("%RENAME TO " + quote_ident(retired()) + "%");
    const bool waiting = wait_for_session("state = 'active' AND " + renaming);
    ::kill(p.pid, SIGKILL);
    e2e::wait_process(p, wait_limit);
    users_session.reset();
    ASSERT_TRUE(waiting);
    // The server side goes on until its rename is done, then finds its
    // client gone.
    const auto limit = clock_type::now() + wait_limit;
    while (query("SELECT count(*) FROM pg_stat_activity WHERE " + renaming + " AND pid <> pg_backend_pid()",
                 "postgres") != "0" &&
           clock_type::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(holds(), "old");
    expect_next_run_clean();
}

// A server restart at the steps where the run's connection is in use: the
// renames that had begun are undone with the transaction, the run ends
// with 255 and says the database is unchanged, and the next run completes.
TEST_F(E2eModeZeroFaults, a_server_restart_at_a_step_of_the_replacement_leaves_the_database_unchanged)
{
    pass_over_the_lost_result();
    const std::vector<step> all = steps();
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        const step& s = all[i];
        SCOPED_TRACE(s.what);
        const std::optional<e2e::process> p = replacement_held_at(s);
        if (!p)
            continue;
        ASSERT_TRUE(pg_test::restart_server(server));
        release();
        const e2e::result r = e2e::wait_velcagent(*p);
        EXPECT_EQ(r.status, 255) << e2e::describe(r);
        const std::string last = "The database '" + db + "' is unchanged.\n";
        EXPECT_TRUE(r.err.size() >= last.size() && r.err.substr(r.err.size() - last.size()) == last)
            << e2e::describe(r);
        EXPECT_EQ(holds(), "old");
        EXPECT_FALSE(db_exists(building()));
        expect_next_run_clean();
    }
}

// The server goes away at a step and stays away past the run's tries to
// reach it again: the run cannot drop its unfinished database, nor, once
// the commit of the renames was sent, learn whether it came about. Its last
// words say what it knows and what it left; once the server is back, the
// database is the old one and the next run completes.
TEST_F(E2eModeZeroFaults, a_server_that_stays_away_at_a_step_is_told_as_far_as_the_run_knows)
{
    pass_over_the_lost_result();
    const std::string x = "'" + db + "'";
    const std::string pending = "'" + building() + "'";
    struct away_case {
        const char* what;
        std::string at;
        std::string last_words;
    };
    const away_case cases[] = {
        {"while a table is made in the new database", "CREATE TABLE",
         "This run changed nothing in the database " + x + ".\nThe unfinished database " + pending +
             " could not be dropped; the next run in mode 0 drops it.\n"},
        {"at the commit of the renames", "COMMIT",
         "Whether the database " + x +
             " holds the converted tables is not known: the connection to the server was lost as they took its "
             "place. If a database " +
             pending + " is still there, " + x + " is unchanged and the next run in mode 0 drops " + pending +
             "; otherwise " + x + " holds the converted tables.\n"},
    };
    for (const away_case& c : cases) {
        SCOPED_TRACE(c.what);
        make_old();
        const e2e::process p = start_held(c.at, args(src, {"--mode=0"}));
        if (!held(p))
            continue;
        e2e::result r;
        bool halted = false;
        {
            // Back whatever the outcome: the later tests use the cluster.
            struct away {
                const pg_test::server_info& server;
                const bool halted = pg_test::halt_server(server);
                ~away() { EXPECT_TRUE(pg_test::resume_server(server)); }
            } server_away{server};
            halted = server_away.halted;
            release();
            r = e2e::wait_velcagent(p);
        }
        ASSERT_TRUE(halted);
        EXPECT_EQ(r.status, 255) << e2e::describe(r);
        EXPECT_TRUE(r.err.size() >= c.last_words.size() &&
                    r.err.compare(r.err.size() - c.last_words.size(), std::string::npos, c.last_words) == 0)
            << e2e::describe(r);
        EXPECT_EQ(holds(), "old");
        EXPECT_TRUE(db_exists(building()));
        expect_next_run_clean();
    }
}

// The commit of the renames reaches the server, and the answer is lost
// with the restart: the run asks the server anew which database has the
// name, finds its own there, and completes.
TEST_F(E2eModeZeroFaults, a_commit_whose_answer_a_restart_lost_is_found_done)
{
    pass_over_the_lost_result();
    make_old();
    // The cluster runs without waiting for its commits; the sessions that
    // replace the database are to wait as a standby server makes them.
    exec("ALTER DATABASE postgres SET synchronous_commit = on", "postgres");
    const e2e::process p = start_held("COMMIT", args(src, {"--mode=0"}));
    if (!held(p))
        return;
    // The commit is written and then waits for a standby that never
    // comes: it stands done on the server before its answer is sent.
    exec("ALTER SYSTEM SET synchronous_standby_names = 'velc_never'", "postgres");
    exec("SELECT pg_reload_conf()", "postgres");
    release();
    if (!wait_for_session("wait_event = 'SyncRep'")) {
        exec("ALTER SYSTEM RESET synchronous_standby_names", "postgres");
        exec("SELECT pg_reload_conf()", "postgres");
        e2e::wait_velcagent(p);
        return;
    }
    exec("ALTER SYSTEM RESET synchronous_standby_names", "postgres");
    ASSERT_TRUE(pg_test::restart_server(server));
    const e2e::result r = e2e::wait_velcagent(p);
    EXPECT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "") << e2e::describe(r);
    EXPECT_EQ(holds(), "new");
    EXPECT_FALSE(db_exists(building()));
    EXPECT_TRUE(db_gone_soon(retired()));
    expect_next_run_clean();
}

// A run killed while the server makes its new database (the CREATE waits
// for a session on the template to leave): its server side goes on and
// makes the name while a second run, started at that moment, is making it
// too. The second run takes the first one's database for the leftover it
// is, drops it, and completes.
TEST_F(E2eModeZeroFaults, a_run_that_meets_the_new_database_of_a_killed_runs_create_completes)
{
    make_old();
    auto on_template = std::make_unique<pqxx::connection>(server.conninfo("template1"));
    const e2e::process first = start_free(args(src, {"--mode=0"}), "first");
    const std::string creating = "state = 'active' AND query LIKE 'CREATE DATABASE %'";
    if (!wait_for_session(creating)) {
        on_template.reset();
        ::kill(first.pid, SIGKILL);
        e2e::wait_process(first, wait_limit);
        return;
    }
    ::kill(first.pid, SIGKILL);
    e2e::wait_process(first, wait_limit);
    const e2e::process second = start_free(args(src, {"--mode=0"}), "second");
    // The second's CREATE waits on the template too, beside the first's.
    const bool both = wait_for_session(creating + " AND pid <> (SELECT min(pid) FROM pg_stat_activity WHERE " +
                                       creating + ")");
    on_template.reset();
    const e2e::result r = e2e::wait_velcagent(second);
    ASSERT_TRUE(both);
    EXPECT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "") << e2e::describe(r);
    EXPECT_EQ(holds(), "new");
    EXPECT_FALSE(db_exists(building()));
    EXPECT_TRUE(db_gone_soon(retired()));
}

// Two runs into one name exclude each other whatever database each one
// connects to first (a role refused on "postgres" connects to its own),
// and a run in mode 0 excludes runs of the other modes, which may share the
// name among themselves. The one that comes second is refused before it
// changes anything; the first completes. Names that differ only in letter
// case are one name to the server, and to the claim.
TEST_F(E2eModeZeroFaults, runs_into_one_name_exclude_each_other_whatever_their_role_or_mode)
{
    const std::string role = pg_test::refused_on_postgres_role;
    exec("ALTER ROLE " + quote_ident(role) + " CREATEDB", "postgres");
    const std::string refusal = "Error:\nAnother conversion into '%' is under way: this one changes nothing; run it "
                                "again once that one has ended.\n";
    std::string upper = db;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct run_spec {
        std::string user;  // empty: the cluster's superuser
        std::string mode;
        std::string dest;  // empty: the destination as the test names it
        std::string table;  // the one table it converts; empty: all
    };
    struct pair_case {
        const char* what;
        run_spec first;
        std::string first_at;
        run_spec second;
        bool second_refused;
    };
    const std::string create_table = "CREATE TABLE";
    const pair_case cases[] = {
        {"mode 0 as a role refused on postgres, then mode 0", {role, "0", "", ""}, create_table, {"", "0", "", ""}, true},
        {"mode 0, then mode 0 as a role refused on postgres", {"", "0", "", ""}, create_table, {role, "0", "", ""}, true},
        {"mode 0, then mode 1", {"", "0", "", ""}, create_table, {"", "1", "", ""}, true},
        {"mode 1, then mode 0", {"", "1", "", ""}, create_table, {"", "0", "", ""}, true},
        {"mode 1 as a role refused on postgres, then mode 0", {role, "1", "", ""}, create_table, {"", "0", "", ""}, true},
        // Each into a table of its own: runs that share the name share
        // its tables too.
        {"mode 1, then mode 3", {"", "1", "", "DEPT"}, create_table, {"", "3", "", "EMP"}, false},
        {"mode 0, then mode 0 into the name in capitals", {"", "0", "", ""}, create_table, {"", "0", upper, ""}, true},
    };
    const auto arguments = [&](const run_spec& r) {
        std::vector<std::string> a = {"--src=" + src, "--dest=" + (r.dest.empty() ? db : r.dest),
                                      "--mode=" + r.mode};
        for (const std::string& c : r.user.empty() ? connection() : as_role(r.user))
            a.push_back(c);
        if (!r.table.empty()) {
            const std::string list = work.path() + "/" + r.table + ".txt";
            tk_test::write_file(list, r.table + "\n");
            a.push_back("--tab_file=" + list);
        }
        return a;
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.what);
        make_old();
        exec("ALTER DATABASE " + quote_ident(db) + " OWNER TO " + quote_ident(role), "postgres");
        exec("ALTER TABLE old_only OWNER TO " + quote_ident(role));
        const e2e::process first = start_held(c.first_at, arguments(c.first), "first");
        if (!held(first))
            continue;
        const e2e::process second = start_free(arguments(c.second), "second");
        const e2e::result b = e2e::wait_process(second, e2e::velcagent_deadline);
        release();
        const e2e::result a = e2e::wait_velcagent(first);
        EXPECT_EQ(a.status, 0) << e2e::describe(a);
        EXPECT_EQ(a.err, "") << e2e::describe(a);
        if (c.second_refused) {
            const std::string dest = c.second.dest.empty() ? db : c.second.dest;
            std::string expected = refusal;
            expected.replace(expected.find('%'), 1, dest);
            EXPECT_EQ(b.status, 255) << e2e::describe(b);
            EXPECT_EQ(b.err, expected) << e2e::describe(b);
        } else {
            EXPECT_EQ(b.status, 0) << e2e::describe(b);
        }
        // What the first run made is there, with what it kept.
        if (c.first.mode == "0") {
            EXPECT_EQ(holds(), "new");
        } else {
            EXPECT_EQ(tables(), (strings{"dept", "emp", "old_only"}));
        }
        EXPECT_FALSE(db_exists(building()));
        EXPECT_TRUE(db_gone_soon(retired()));
    }
}

// The last words of a run that ended in mode 0 without replacing the
// destination: what it says of the destination, without the lines before.
const char* const unchanged_words[] = {
    "The database '%' is unchanged.\n",
    "This run changed nothing in the database '%': another conversion into '%' is under way.\n",
    "This run changed nothing in the database '%', which another run has replaced meanwhile.\n",
    "This run changed nothing in the database '%'.\n",
};

std::string words_for(const char* words, const std::string& db)
{
    std::string out = words;
    for (std::size_t at = out.find('%'); at != std::string::npos; at = out.find('%', at + db.size()))
        out.replace(at, 1, db);
    return out;
}

// Which of unchanged_words the standard error ends with (the line that an
// unfinished database left behind adds may follow); -1 for none.
int last_words_of(const std::string& err, const std::string& db)
{
    std::string text = err;
    const std::size_t left = text.find("The unfinished database '");
    if (left != std::string::npos)
        text.erase(left);
    for (int i = 0; i < static_cast<int>(std::size(unchanged_words)); ++i) {
        const std::string w = words_for(unchanged_words[i], db);
        if (text.size() >= w.size() && text.compare(text.size() - w.size(), w.size(), w) == 0)
            return i;
    }
    return -1;
}

// The server crashes (the postmaster and every session ended at once) while
// a run's COPY goes into its new database, and is started again; a second
// run into the name starts the moment it is back, or a little later. The
// first run's clean-up must not undo the second: the second completes, the
// destination holds its content, the first says nothing untrue of it, and
// the next run finds nothing left over.
TEST_F(E2eModeZeroFaults, a_crash_during_a_copy_and_a_second_run_at_once_never_undo_each_other)
{
    pass_over_the_lost_result();
    const std::string big = write_dump("big.dmp", whole_dump({e2e_dumps::big_table("BIG", false)}));
    // The second run's COPY takes a while too, so that its new database
    // stands while the first one cleans up.
    table second_table = e2e_dumps::big_table("SECOND", false);
    second_table.rows.resize(100000);
    const std::string second_big = write_dump("second.dmp", whole_dump({second_table}));
    for (const int delay_ms : {0, 300, 1200}) {
        SCOPED_TRACE("the second run " + std::to_string(delay_ms) + " ms after the server is back");
        make_old();
        const e2e::process first = start_free(args(big, {"--mode=0"}), "first");
        const bool copying = wait_for_session("state = 'active' AND query LIKE 'COPY %' AND datname = " +
                                              quote(building()));
        ASSERT_TRUE(pg_test::crash_server(server));
        ASSERT_TRUE(pg_test::resume_server(server));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const e2e::process second = start_free(args(second_big, {"--mode=0"}), "second");
        const e2e::result a = e2e::wait_velcagent(first);
        const e2e::result b = e2e::wait_velcagent(second);
        ASSERT_TRUE(copying);
        EXPECT_EQ(a.status, 255) << e2e::describe(a);
        // Whichever came first to the claim, the second run is never
        // undone by the first one's clean-up.
        EXPECT_EQ(b.status, 0) << e2e::describe(b);
        EXPECT_EQ(b.err, "") << e2e::describe(b);
        EXPECT_EQ(tables(), strings{"second"});
        EXPECT_EQ(count("second"), "100000");
        EXPECT_EQ(comment_of(db), "<null>");
        // The first run's last words are one of those that say what it
        // did; which one depends on which run came first to the claim
        // (the next test holds each order).
        EXPECT_NE(last_words_of(a.err, db), -1) << e2e::describe(a);
        EXPECT_FALSE(db_exists(building()));
        EXPECT_TRUE(db_gone_soon(retired()));
        expect_next_run_clean();
    }
}

// The same crash with the order of the two runs' steps held fixed: the
// first run's clean-up comes while the second one builds (it holds the
// claim), after the second one has completed, or it holds the claim
// itself as it drops what it built, while the second one starts.
TEST_F(E2eModeZeroFaults, a_run_whose_claim_died_with_the_server_leaves_the_names_to_the_run_that_holds_it)
{
    pass_over_the_lost_result();
    const std::string other = write_dump("other.dmp", whole_dump({e2e_dumps::dept()}));
    const std::string big = write_dump("big.dmp", whole_dump({e2e_dumps::big_table("BIG", false)}));
    enum class order { second_building, second_done, first_tidying };
    struct order_case {
        const char* what;
        order when;
        int words;  // of unchanged_words
    };
    const order_case cases[] = {
        {"the second run builds as the first one ends", order::second_building, 1},
        {"the second run has completed before the first one ends", order::second_done, 2},
        {"the first run drops what it built as the second one starts", order::first_tidying, 0},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.what);
        make_old();
        std::optional<e2e::process> first;
        if (c.when == order::first_tidying) {
            // Its COPY is cut by the crash; the run is held at the drop of
            // its new database.
            first = start_held("DROP DATABASE IF EXISTS " + quote_ident(building()), args(big, {"--mode=0"}),
                               "first");
            if (!wait_for_session("state = 'active' AND query LIKE 'COPY %' AND datname = " + quote(building()))) {
                ::kill(first->pid, SIGKILL);
                e2e::wait_process(*first, wait_limit);
                break;
            }
        } else {
            first = start_held("COPY ", args(other, {"--mode=0"}), "first");
            if (!held(*first))
                continue;
        }
        const std::string first_pause = pause_file;
        ASSERT_TRUE(pg_test::crash_server(server));
        ASSERT_TRUE(pg_test::resume_server(server));
        e2e::result a;
        e2e::result b;
        if (c.when == order::second_building) {
            const e2e::process second = start_held("CREATE TABLE", args(src, {"--mode=0"}), "second");
            if (!held(second))
                continue;
            std::filesystem::remove(first_pause);
            a = e2e::wait_velcagent(*first);
            release();
            b = e2e::wait_velcagent(second);
        } else if (c.when == order::second_done) {
            b = e2e::wait_velcagent(start_free(args(src, {"--mode=0"}), "second"));
            std::filesystem::remove(first_pause);
            a = e2e::wait_velcagent(*first);
        } else {
            if (!held(*first))
                continue;
            // The second run meets the first one's claim, and waits for it
            // before it looks at anything; it is held once it builds.
            const e2e::process second = start_held("CREATE TABLE", args(src, {"--mode=0"}), "second");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::filesystem::remove(first_pause);
            a = e2e::wait_velcagent(*first);
            if (!held(second))
                continue;
            release();
            b = e2e::wait_velcagent(second);
        }
        EXPECT_EQ(a.status, 255) << e2e::describe(a);
        EXPECT_EQ(last_words_of(a.err, db), c.words) << e2e::describe(a);
        EXPECT_EQ(b.status, 0) << e2e::describe(b);
        EXPECT_EQ(b.err, "") << e2e::describe(b);
        EXPECT_EQ(holds(), "new");
        EXPECT_FALSE(db_exists(building()));
        EXPECT_TRUE(db_gone_soon(retired()));
        expect_next_run_clean();
    }
}

// SIGINT or SIGTERM once the new database has taken the old one's place:
// as the old database's drop is sent, or with the drop sent and the
// program about to end. The conversion is complete, and the run ends as a
// completed run does: 0, nothing on the standard error.
TEST_F(E2eModeZeroFaults, a_stop_signal_after_the_replacement_ends_the_run_as_completed)
{
    const std::string drop = "DROP DATABASE IF EXISTS " + quote_ident(retired());
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const std::string& at : {drop, std::string("the program's end")}) {
            SCOPED_TRACE(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + " at " + at);
            make_old();
            const e2e::process p = start_held(at, args(src, {"--mode=0"}));
            if (!held(p))
                continue;
            ::kill(p.pid, sig);
            // The signal is taken before the run goes on.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release();
            const e2e::result r = e2e::wait_velcagent(p);
            EXPECT_EQ(r.status, 0) << e2e::describe(r);
            EXPECT_EQ(r.err, "") << e2e::describe(r);
            EXPECT_EQ(holds(), "new");
            EXPECT_TRUE(db_gone_soon(retired()));
        }
    }
}

// A role that may hold two connections, a run of which has just ended: its
// session is still counted as the next run takes its claim, which waits
// for it to go instead of refusing the run.
TEST_F(E2eModeZeroFaults, the_claim_waits_for_a_closing_session_under_a_connection_limit_of_two)
{
    const std::string role = "velc_two_sessions";
    if (query("SELECT count(*) FROM pg_roles WHERE rolname = " + quote(role), "postgres") == "0")
        exec("CREATE ROLE " + quote_ident(role) + " LOGIN CREATEDB CONNECTION LIMIT 2", "postgres");
    make_old();
    exec("ALTER DATABASE " + quote_ident(db) + " OWNER TO " + quote_ident(role), "postgres");
    std::vector<std::string> a = {"--src=" + src, "--dest=" + db, "--mode=0"};
    for (const std::string& c : as_role(role))
        a.push_back(c);
    auto earlier = std::make_unique<pqxx::connection>(server.conninfo("postgres") + " user=" + role);
    // Held with its first connection made: the earlier session and it are
    // the two the role may hold.
    const e2e::process p = start_held("SET standard_conforming_strings", a);
    if (!held(p))
        return;
    release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    earlier.reset();
    const e2e::result r = e2e::wait_velcagent(p);
    EXPECT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "") << e2e::describe(r);
    EXPECT_EQ(holds(), "new");
    EXPECT_TRUE(db_gone_soon(retired()));
}

// A role that may hold two connections, all of them taken by sessions that
// close seconds later (as the last run's drop of its old database, which
// waits for a checkpoint): the run waits for one, says so once on the
// standard output (nothing with --silent), and converts. One session taken
// keeps the claim's connection waiting, two keep the run's first connection
// waiting too.
TEST_F(E2eModeZeroFaults, a_run_waits_for_a_connection_of_its_role_that_closes_and_says_so_once)
{
    struct wait_case {
        const char* what;
        int sessions;
        bool silent;
    };
    const wait_case cases[] = {
        {"one session: the claim's connection waits", 1, false},
        {"two sessions: the first connection waits too", 2, false},
        {"one session, silent", 1, true},
    };
    for (const wait_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string role = role_with_limit(2);
        auto sessions = sessions_of(role, c.sessions);
        const e2e::process p = start_free(as_role_args(role, c.silent ? strings{"--silent"} : strings{}), "waits");
        // Silent, the run says nothing: that it still runs a second after
        // its start says it waits.
        bool waiting = true;
        if (c.silent) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            waiting = !e2e::ended(p);
        } else {
            waiting = e2e::wait_for_output(p, waiting_words(role));
        }
        // Longer than the second for which a run used to ask again.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sessions.clear();
        const e2e::result r = e2e::wait_velcagent(p);
        EXPECT_TRUE(waiting);
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "") << e2e::describe(r);
        if (c.silent) {
            EXPECT_EQ(r.out, "") << e2e::describe(r);
        } else {
            EXPECT_EQ(r.out.rfind(waiting_words(role), 0), 0u) << e2e::describe(r);
            EXPECT_EQ(occurrences(r.out, waiting_words(role)), 1u) << e2e::describe(r);
        }
        EXPECT_EQ(holds(), "new");
        EXPECT_FALSE(db_exists(building()));
        EXPECT_TRUE(db_gone_soon(retired()));
    }
}

// A session of the role that stays past the wait: the run ends with the
// server's refusal, 255, having built and touched nothing.
TEST_F(E2eModeZeroFaults, a_run_whose_role_has_no_connection_to_spare_for_the_whole_wait_changes_nothing)
{
    const std::string role = role_with_limit(2);
    const auto sessions = sessions_of(role, 1);
    const auto started = clock_type::now();
    const e2e::result r =
        e2e::wait_process(start_free(as_role_args(role), "refused"), std::chrono::seconds(50));
    const auto took = clock_type::now() - started;
    EXPECT_EQ(r.status, 255) << e2e::describe(r);
    EXPECT_EQ(r.out, waiting_words(role)) << e2e::describe(r);
    EXPECT_EQ(r.err, "Error:\nThe conversion into '" + db +
                         "' needs a second connection to the server, which is refused: " + role_refusal(role) + "\n")
        << e2e::describe(r);
    EXPECT_GE(took, std::chrono::seconds(29));
    EXPECT_EQ(holds(), "old");
    EXPECT_FALSE(db_exists(building()));
}

// What no wait can mend is told at once: a role whose limit is below the
// two connections a run needs, and a refusal of another kind (a wrong
// password). Nothing is built, and nothing says the run waits.
TEST_F(E2eModeZeroFaults, a_refusal_that_no_wait_can_mend_is_told_at_once)
{
    struct refusal_case {
        const char* what;
        std::string user;
        std::string password;
        std::string says;
    };
    const std::string limited = role_with_limit(1);
    const refusal_case cases[] = {
        {"a connection limit of one", limited, "",
         "Error:\nThe conversion into '" + db + "' needs a second connection to the server, which is refused: " +
             role_refusal(limited) + "\n"},
        {"a wrong password", pg_test::password_role, "wrong", "password authentication failed"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        role_with_limit(1);
        const auto started = clock_type::now();
        const e2e::result r = e2e::wait_velcagent(
            start_free(as_role_args(c.user, c.password.empty() ? strings{} : strings{"--pswd=" + c.password}),
                       "at_once"));
        EXPECT_LT(clock_type::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 255) << e2e::describe(r);
        EXPECT_EQ(r.out, "") << e2e::describe(r);
        if (c.says.rfind("Error:", 0) == 0) {
            EXPECT_EQ(r.err, c.says) << e2e::describe(r);
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << e2e::describe(r);
        }
        EXPECT_EQ(holds(), "old");
        EXPECT_FALSE(db_exists(building()));
    }
}

// SIGINT or SIGTERM while the run waits for a connection of its role, for
// its first connection or for its claim's: the run ends at once, as a run
// interrupted before it built anything.
TEST_F(E2eModeZeroFaults, a_stop_signal_ends_the_wait_for_a_connection_at_once)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const int taken : {1, 2}) {
            SCOPED_TRACE(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + " with " + std::to_string(taken) +
                         " sessions taken");
            const std::string role = role_with_limit(2);
            const auto sessions = sessions_of(role, taken);
            const e2e::process p = start_free(as_role_args(role), "stopped");
            if (!e2e::wait_for_output(p, waiting_words(role))) {
                ::kill(p.pid, SIGKILL);
                e2e::wait_process(p, wait_limit);
                continue;
            }
            const auto signalled = clock_type::now();
            ::kill(p.pid, sig);
            const e2e::result r = e2e::wait_velcagent(p);
            EXPECT_LT(clock_type::now() - signalled, std::chrono::seconds(5));
            EXPECT_EQ(r.status, 128 + sig) << e2e::describe(r);
            EXPECT_EQ(r.out, waiting_words(role)) << e2e::describe(r);
            EXPECT_EQ(r.err, "The run was interrupted before any table was converted.\n") << e2e::describe(r);
            EXPECT_EQ(holds(), "old");
            EXPECT_FALSE(db_exists(building()));
        }
    }
}

// A run whose claim died with its connection (its session ended by the
// server, as a restart ends it) while another run took the claim reaches
// its replacement: it renames nothing, says so, and leaves the name to the
// run that holds it, which completes.
TEST_F(E2eModeZeroFaults, a_run_whose_lost_claim_another_run_took_does_not_replace_the_database)
{
    pass_over_the_lost_result();
    make_old();
    const e2e::process first = start_held("CREATE TABLE", args(src, {"--mode=0"}), "first");
    if (!held(first))
        return;
    const std::string first_pause = pause_file;
    if (!end_claim_session("replaces")) {
        ::kill(first.pid, SIGKILL);
        e2e::wait_process(first, wait_limit);
        return;
    }
    // The second run is held with its claim shown, as it looks for others.
    const e2e::process second =
        start_held("FILTER (WHERE application_name IN", args(src, {"--mode=0"}), "second");
    if (!held(second)) {
        ::kill(first.pid, SIGKILL);
        e2e::wait_process(first, wait_limit);
        return;
    }
    std::filesystem::remove(first_pause);
    const e2e::result a = e2e::wait_velcagent(first);
    // What the first run left, before the second goes on.
    const std::string left = holds();
    release();
    const e2e::result b = e2e::wait_velcagent(second);
    EXPECT_EQ(a.status, 255) << e2e::describe(a);
    EXPECT_EQ(a.err, "Error:\nThe database '" + db + "' is not replaced: another conversion into '" + db +
                         "' is under way.\n" + words_for(unchanged_words[1], db))
        << e2e::describe(a);
    EXPECT_EQ(left, "old");
    EXPECT_EQ(b.status, 0) << e2e::describe(b);
    EXPECT_EQ(b.err, "") << e2e::describe(b);
    EXPECT_EQ(holds(), "new");
    EXPECT_FALSE(db_exists(building()));
    EXPECT_TRUE(db_gone_soon(retired()));
}

// A run that meets another that only tidies up after it lost its claim
// (here: stopped by SIGTERM after its claim's session was ended) waits for
// it, seconds if need be, and then converts.
TEST_F(E2eModeZeroFaults, a_run_waits_seconds_for_a_run_that_tidies_up_and_then_converts)
{
    pass_over_the_lost_result();
    const std::string big = write_dump("big.dmp", whole_dump({e2e_dumps::big_table("BIG", false)}));
    make_old();
    // Held as it drops what it built.
    const e2e::process first =
        start_held("DROP DATABASE IF EXISTS " + quote_ident(building()), args(big, {"--mode=0"}), "first");
    const std::string first_pause = pause_file;
    if (!wait_for_session("state = 'active' AND query LIKE 'COPY %' AND datname = " + quote(building())) ||
        !end_claim_session("replaces")) {
        ::kill(first.pid, SIGKILL);
        e2e::wait_process(first, wait_limit);
        return;
    }
    ::kill(first.pid, SIGTERM);
    if (!held(first) || !wait_for_session("application_name LIKE 'velc tidies %'"))
        return;
    const e2e::process second = start_free(args(src, {"--mode=0"}), "second");
    // Well past a second, well below the wait's end.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const bool second_waited = !e2e::ended(second);
    std::filesystem::remove(first_pause);
    const e2e::result a = e2e::wait_velcagent(first);
    const e2e::result b = e2e::wait_velcagent(second);
    EXPECT_TRUE(second_waited) << e2e::describe(b);
    EXPECT_EQ(a.status, 143) << e2e::describe(a);
    EXPECT_EQ(last_words_of(a.err, db), 0) << e2e::describe(a);
    EXPECT_EQ(b.status, 0) << e2e::describe(b);
    EXPECT_EQ(b.err, "") << e2e::describe(b);
    EXPECT_EQ(holds(), "new");
    EXPECT_FALSE(db_exists(building()));
    EXPECT_TRUE(db_gone_soon(retired()));
}

// SIGINT or SIGTERM as a mode-0 run comes to its destination: once it has
// sent the new database's CREATE (also while the server makes it, which
// the stop cancels), as it marks it and as it opens it, the run's last
// words say that the destination is unchanged; before that (before and
// after its claim) it has not come to it, and says only that it stopped.
TEST_F(E2eModeZeroFaults, a_stop_signal_as_the_run_comes_to_its_destination_says_what_it_holds)
{
    struct moment {
        const char* what;
        std::string at;  // the statement the run is held before; empty: the CREATE is underway
        bool come;       // the run has come to the destination
    };
    const moment moments[] = {
        {"before the claim", "SELECT pg_try_advisory_lock(", false},
        {"after the claim", "WHERE datistemplate = false", false},
        {"while the server makes the new database", "", true},
        {"as the new database is marked", "COMMENT ON DATABASE " + quote_ident(building()), true},
        {"as the new database is opened", "ALLOW_CONNECTIONS = true", true},
    };
    const std::string stopped = "The run was interrupted before any table was converted.\n";
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const moment& m : moments) {
            SCOPED_TRACE(std::string(sig == SIGINT ? "SIGINT " : "SIGTERM ") + m.what);
            make_old();
            if (m.at.empty()) {
                // The CREATE waits while a session is on its template.
                auto on_template = std::make_unique<pqxx::connection>(server.conninfo("template1"));
                const e2e::process p = start_free(args(src, {"--mode=0"}), "stopped");
                if (wait_for_session("state = 'active' AND query LIKE 'CREATE DATABASE %'"))
                    ::kill(p.pid, sig);
                else
                    ::kill(p.pid, SIGKILL);
                const e2e::result r = e2e::wait_velcagent(p);
                on_template.reset();
                EXPECT_EQ(r.status, 128 + sig) << e2e::describe(r);
                EXPECT_EQ(r.err, stopped + words_for(unchanged_words[0], db)) << e2e::describe(r);
            } else {
                const e2e::process p = start_held(m.at, args(src, {"--mode=0"}));
                if (!held(p))
                    continue;
                ::kill(p.pid, sig);
                // The signal is taken before the run goes on.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                release();
                const e2e::result r = e2e::wait_velcagent(p);
                EXPECT_EQ(r.status, 128 + sig) << e2e::describe(r);
                EXPECT_EQ(r.err, stopped + (m.come ? words_for(unchanged_words[0], db) : std::string()))
                    << e2e::describe(r);
            }
            EXPECT_EQ(holds(), "old");
            EXPECT_FALSE(db_exists(building()));
        }
    }
}

// A role refused on "postgres" whose own database does not exist: the run
// says that both were refused, each in the server's words.
TEST_F(E2eModeZeroFaults, a_role_refused_on_postgres_and_its_own_database_is_told_both_refusals)
{
    const std::string role = "velc_lonely";
    exec("CREATE ROLE " + quote_ident(role) + " LOGIN", "postgres");
    exec("REVOKE CONNECT ON DATABASE postgres FROM PUBLIC", "postgres");
    const e2e::result r = run([&] {
        std::vector<std::string> a = {"--src=" + src, "--dest=" + db};
        for (const std::string& c : as_role(role))
            a.push_back(c);
        return a;
    }());
    exec("GRANT CONNECT ON DATABASE postgres TO PUBLIC", "postgres");
    EXPECT_EQ(r.status, 255) << e2e::describe(r);
    EXPECT_NE(r.err.find("The database \"postgres\" refused the connection: "), std::string::npos)
        << e2e::describe(r);
    EXPECT_NE(r.err.find("permission denied for database \"postgres\""), std::string::npos) << e2e::describe(r);
    EXPECT_NE(r.err.find("The user's default database refused it too: "), std::string::npos) << e2e::describe(r);
    EXPECT_NE(r.err.find("database \"" + role + "\" does not exist"), std::string::npos) << e2e::describe(r);
}

}  // namespace
