// The main converter against the test cluster: the destination's
// preparation under each mode, and runs of a scripted source into it.

#include "velconv_convertor.h"

#include "converter_fakes.h"
#include "error_handler.h"
#include "pg_test_server.h"
#include "recording_front_end.h"
#include "test_support.h"

#include "pgs_engine.h"
#include "tk_exception.h"
#include "tk_string.h"
#include "tk_unicode.h"
#include "udb_recordset.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

using fake::at_record;
using fake::table;
using fake::table_script;
using mode = recording_front_end::mode;

class convserver : public tk_test::home_fixture {
protected:
    convserver() : server(pg_test::current_server())
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base_name = pgs_engine::lower_ascii(std::string(info->name())).substr(0, 30) + "_" + std::to_string(getpid());
        connect();
    }

    ~convserver() override
    {
        for (const std::string& db : dbs) {
            try {
                side_exec("DROP DATABASE IF EXISTS " + quote_name(db) + " WITH (FORCE)", "postgres");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "cannot drop " << db << ": " << e.what();
            }
        }
    }

    void connect() { conv.engine.connect(server.socket_dir, server.user, "", "", server.port); }

    // A database name of the test's own, dropped at the end.
    std::string db_name(const std::string& suffix)
    {
        dbs.push_back("cvs_" + base_name + "_" + suffix);
        return dbs.back();
    }

    static std::string quote_name(const std::string& name) { return "\"" + name + "\""; }

    void side_exec(const std::string& sql, const std::string& db)
    {
        pqxx::connection c(server.conninfo(db));
        pqxx::nontransaction tx(c);
        tx.exec(sql);
    }

    std::string side_scalar(const std::string& sql, const std::string& db)
    {
        pqxx::connection c(server.conninfo(db));
        pqxx::nontransaction tx(c);
        const pqxx::result r = tx.exec(sql);
        return r.empty() || r[0][0].is_null() ? std::string("<null>") : std::string(r[0][0].c_str());
    }

    // The database's comment, "<null>" when it has none.
    std::string comment_of(const std::string& db)
    {
        return side_scalar("SELECT shobj_description(oid, 'pg_database') FROM pg_database WHERE datname = '" + db +
                               "'",
                           "postgres");
    }

    void set_comment(const std::string& db, const std::string& text)
    {
        pqxx::connection c(server.conninfo("postgres"));
        pqxx::nontransaction tx(c);
        tx.exec("COMMENT ON DATABASE " + quote_name(db) + " IS " + tx.quote(text));
    }

    // A database of the user's: a table with one row and, when given, a
    // comment.
    void make_users_db(const std::string& db, const std::string& comment = {})
    {
        side_exec("CREATE DATABASE " + quote_name(db), "postgres");
        side_exec("CREATE TABLE keep (id int); INSERT INTO keep VALUES (5)", db);
        if (!comment.empty())
            set_comment(db, comment);
    }

    bool db_exists(const std::string& db)
    {
        return side_scalar("SELECT count(*) FROM pg_database WHERE datname = '" + db + "'", "postgres") == "1";
    }

    std::string tables_of(const std::string& db)
    {
        return side_scalar("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables "
                           "WHERE table_schema = 'public'",
                           db);
    }

    // The settings of a run of the scripted dump into the database db.
    void prepare_run(const std::string& db, const std::vector<table_script>& dump, int n_mode)
    {
        conv.dest = tk_utf8_to_wide(db);
        conv.src = L"/data/x.dmp";
        conv.n_mode = n_mode;
        conv.selected_tables.clear();
        conv.opener().set_open_function([dump](ora_dump_reader&, const std::wstring&) {
            return std::unique_ptr<udb_database>(std::make_unique<fake::script_source>(dump));
        });
        fe.calls.clear();
    }

    // A run of the scripted dump into the database db.
    void run(const std::string& db, const std::vector<table_script>& dump, int n_mode)
    {
        prepare_run(db, dump, n_mode);
        conv();
        // Back to the server's own database, as main starts a run.
        connect();
    }

    // The reports printed by the last run.
    std::vector<std::string> reports() const
    {
        std::vector<std::string> out;
        for (const auto& c : fe.calls)
            if (c.name == "write_err")
                out.push_back(c.text);
        return out;
    }

    const pg_test::server_info& server;
    std::string base_name;
    std::vector<std::string> dbs;
    recording_front_end fe{mode::console};
    error_handler reporter{error_handler_code_count, error_handler_codes};
    velconv_convertor conv;
};

// Mode 0 drops only what an earlier run left of its new database; the
// destination itself stays in every mode.
TEST_F(convserver, check_dest_keeps_the_database_in_every_mode_and_drops_a_leftover_in_mode_0)
{
    const std::string db = db_name("x");
    const std::string leftover = db_name("x_velc_new");
    ASSERT_EQ(tk_to_utf8(velconv_convertor::replacement_db_name(tk_utf8_to_wide(db))), leftover);
    conv.dest = tk_utf8_to_wide(db);
    // Nothing there: no failure, nothing made, nothing reported.
    conv.n_mode = 0;
    EXPECT_NO_THROW(conv.check_dest());
    EXPECT_FALSE(db_exists(db));
    EXPECT_FALSE(db_exists(leftover));
    EXPECT_EQ(reports(), std::vector<std::string>{});

    side_exec("CREATE DATABASE " + quote_name(db), "postgres");
    side_exec("CREATE TABLE keep (id int)", db);
    side_exec("CREATE DATABASE " + quote_name(leftover), "postgres");
    set_comment(leftover, velconv_convertor::leftover_mark(tk_utf8_to_wide(db), false));
    for (int m : {3, 2, 1}) {
        conv.n_mode = m;
        conv.check_dest();
        EXPECT_TRUE(db_exists(db)) << "mode " << m;
        EXPECT_TRUE(db_exists(leftover)) << "mode " << m;
    }
    conv.n_mode = 0;
    conv.check_dest();
    EXPECT_TRUE(db_exists(db));
    EXPECT_EQ(tables_of(db), "keep");
    EXPECT_FALSE(db_exists(leftover));
    // Nothing to drop is no failure, and the destination still stays.
    EXPECT_NO_THROW(conv.check_dest());
    EXPECT_TRUE(db_exists(db));
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// What would stop the replacement at its end stops the run before anything
// is built: another session on the database, a role that may not drop it.
TEST_F(convserver, mode_0_refuses_a_database_it_could_not_replace_before_anything_is_built)
{
    const std::string db = db_name("o");
    make_users_db(db);
    const std::string role = "cvs_createdb_" + std::to_string(getpid());
    side_exec("DROP ROLE IF EXISTS " + quote_name(role), "postgres");
    side_exec("CREATE ROLE " + quote_name(role) + " LOGIN CREATEDB", "postgres");
    struct refusal {
        const char* what;
        std::string user;
        bool other_session;
        std::string message;
    };
    const refusal cases[] = {
        {"another session", server.user, true,
         "Error:\nThe database '" + db + "' is not replaced: another session is connected to it.\n"},
        {"not the owner", role, false,
         "Error:\nThe database '" + db + "' is not replaced: the role '" + role +
             "' may not drop it (only its owner '" + server.user + "' or a superuser may).\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<pqxx::connection> other;
        if (c.other_session)
            other = std::make_unique<pqxx::connection>(server.conninfo(db));
        conv.engine.connect(server.socket_dir, c.user, "", "", server.port);
        prepare_run(db, {table(L"EMP", 3)}, 0);
        EXPECT_THROW(conv(), front_end_exit);
        other.reset();
        EXPECT_FALSE(conv.is_completed());
        EXPECT_EQ(reports(), std::vector<std::string>{c.message});
        EXPECT_EQ(tables_of(db), "keep");
        EXPECT_FALSE(db_exists(db + "_velc_new"));
    }
    connect();
    side_exec("DROP ROLE " + quote_name(role), "postgres");
}

// A session that its client closes while the check looks (as this
// program's own earlier connection may still be ending) is no obstacle;
// one that stays is.
TEST_F(convserver, a_session_that_ends_a_moment_later_is_no_obstacle_to_the_replacement)
{
    const std::string db = db_name("m");
    side_exec("CREATE DATABASE " + quote_name(db), "postgres");
    connect();
    auto other = std::make_unique<pqxx::connection>(server.conninfo(db));
    std::thread closer([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.reset();
    });
    EXPECT_EQ(conv.engine.drop_db_obstacle(tk_utf8_to_wide(db)), "");
    closer.join();
    pqxx::connection stays(server.conninfo(db));
    EXPECT_EQ(conv.engine.drop_db_obstacle(tk_utf8_to_wide(db)), "another session is connected to it");
}

// The new database is built beside the old one and takes its place only
// when the run completes; a run ended by a failure drops it.
TEST_F(convserver, mode_0_builds_beside_the_old_database_and_replaces_it_only_when_the_run_completes)
{
    const std::string db = db_name("b");
    dbs.push_back(db + "_velc_new");
    dbs.push_back(db + "_velc_old");
    make_users_db(db);

    // A level-1 failure in the second table (as a lost connection is) ends
    // the run and, in velcagent, the program, while the new database holds
    // the first table.
    std::vector<table_script> failing = {table(L"A", 3), table(L"B", 4, {{2, at_record::level1}})};
    bool new_db_seen = false;
    failing[1].on_record = [&](int) { new_db_seen = new_db_seen || db_exists(db + "_velc_new"); };
    prepare_run(db, failing, 0);
    EXPECT_THROW(conv(), front_end_exit);
    connect();
    EXPECT_TRUE(new_db_seen);
    EXPECT_FALSE(conv.is_completed());
    EXPECT_EQ(tables_of(db), "keep");
    EXPECT_EQ(side_scalar("SELECT string_agg(id::text, ',') FROM keep", db), "5");
    EXPECT_FALSE(db_exists(db + "_velc_new"));
    const velconv_end_state after_failure = conv.end_state();
    EXPECT_EQ(tk_to_utf8(after_failure.db), db);
    EXPECT_TRUE(after_failure.unchanged);
    EXPECT_TRUE(after_failure.left_behind.empty());

    run(db, {table(L"A", 3), table(L"B", 4)}, 0);
    EXPECT_TRUE(conv.is_completed());
    EXPECT_EQ(tables_of(db), "a,b");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM a", db), "3");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM b", db), "4");
    EXPECT_FALSE(db_exists(db + "_velc_new"));
    EXPECT_TRUE(conv.end_state().db.empty());
    // The old database is dropped after the renames, without the run
    // waiting for it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (db_exists(db + "_velc_old") && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(db_exists(db + "_velc_old"));
}

// A run killed between the two renames of its replacement left the old
// database under its retired name and no database under the name: the next
// mode-0 run gives it its name back first, and replaces it as usual.
TEST_F(convserver, mode_0_gives_a_retired_database_its_name_back_before_replacing_it)
{
    const std::string db = db_name("k");
    const std::string retired = db_name("k_velc_old");
    dbs.push_back(db + "_velc_new");
    ASSERT_EQ(tk_to_utf8(velconv_convertor::retired_db_name(tk_utf8_to_wide(db))), retired);
    side_exec("CREATE DATABASE " + quote_name(retired), "postgres");
    side_exec("CREATE TABLE keep (id int)", retired);
    // The mark the run set just before the rename, with the database's own
    // comment after it.
    set_comment(retired, velconv_convertor::leftover_mark(tk_utf8_to_wide(db), true) + "\nthe user's own words");
    conv.dest = tk_utf8_to_wide(db);
    conv.n_mode = 0;
    conv.check_dest();
    EXPECT_TRUE(db_exists(db));
    EXPECT_FALSE(db_exists(retired));
    EXPECT_EQ(tables_of(db), "keep");
    EXPECT_EQ(comment_of(db), "the user's own words");
}

// A database under either name that mode 0 keeps beside the destination is
// a leftover only with the mark of a run into that destination: any other
// is the user's, and the run is refused before anything is built, leaving
// every database as it was.
TEST_F(convserver, mode_0_refuses_to_touch_a_users_database_under_a_name_it_uses_beside_the_destination)
{
    const std::string db = db_name("u");
    const std::string building = db_name("u_velc_new");
    const std::string retired = db_name("u_velc_old");
    const std::wstring wdb = tk_utf8_to_wide(db);
    struct user_db {
        const char* what;
        bool dest_exists;
        std::string name;
        std::string comment;  // empty: none
    };
    const user_db cases[] = {
        {"an old one without the destination", false, retired, ""},
        {"a new one beside the destination", true, building, ""},
        {"a new one without the destination", false, building, ""},
        {"an old one beside the destination", true, retired, "kept by hand"},
        {"a new one with the mark of another destination", true, building,
         velconv_convertor::leftover_mark(L"other", false)},
        {"an old one with the new one's mark", false, retired, velconv_convertor::leftover_mark(wdb, false)},
        {"a mark with more after it", true, building, velconv_convertor::leftover_mark(wdb, false) + " and more"},
    };
    for (const user_db& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dest_exists) {
            make_users_db(db);
        }
        side_exec("CREATE DATABASE " + quote_name(c.name), "postgres");
        side_exec("CREATE TABLE mine (id int, t text); INSERT INTO mine VALUES (1, 'only row')", c.name);
        if (!c.comment.empty())
            set_comment(c.name, c.comment);

        prepare_run(db, {table(L"EMP", 3)}, 0);
        EXPECT_THROW(conv(), front_end_exit);
        connect();
        EXPECT_FALSE(conv.is_completed());
        EXPECT_EQ(reports(), std::vector<std::string>{"Error:\nThe database '" + c.name +
                                                      "' was not made by this program, and a run in mode 0 into '" +
                                                      db +
                                                      "' uses its name: it is left as it is, and nothing is "
                                                      "converted. Rename or drop it, or convert in another mode.\n"});
        ASSERT_TRUE(db_exists(c.name));
        EXPECT_EQ(tables_of(c.name), "mine");
        EXPECT_EQ(side_scalar("SELECT string_agg(id || ':' || t, ',') FROM mine", c.name), "1:only row");
        EXPECT_EQ(comment_of(c.name), c.comment.empty() ? "<null>" : c.comment);
        EXPECT_EQ(db_exists(db), c.dest_exists);
        if (c.dest_exists) {
            EXPECT_EQ(side_scalar("SELECT string_agg(id::text, ',') FROM keep", db), "5");
        }
        for (const std::string& other : {building, retired}) {
            if (other != c.name) {
                EXPECT_FALSE(db_exists(other)) << other;
            }
        }
        // Each case starts from nothing.
        for (const std::string& name : {db, c.name})
            side_exec("DROP DATABASE IF EXISTS " + quote_name(name), "postgres");
    }
}

// The second rename failing (a session that comes onto the new database at
// that moment): the old database takes its name and its comment back, the
// new one is dropped, and the run says the database was not replaced.
TEST_F(convserver, when_the_new_database_cannot_take_the_name_the_old_one_takes_it_back)
{
    const std::string db = db_name("r");
    const std::string building = db_name("r_velc_new");
    const std::string retired = db_name("r_velc_old");
    make_users_db(db, "the user's own words");
    std::unique_ptr<pqxx::connection> intruder;
    std::string new_db_mark_seen;
    const std::string second_rename = "ALTER DATABASE " + quote_name(building) + " RENAME TO " + quote_name(db);
    conv.engine.set_statement_hook([&](const std::string& sql) {
        if (sql == second_rename && !intruder) {
            new_db_mark_seen = comment_of(building);
            intruder = std::make_unique<pqxx::connection>(server.conninfo(building));
        }
    });
    prepare_run(db, {table(L"A", 3)}, 0);
    EXPECT_THROW(conv(), front_end_exit);
    conv.engine.set_statement_hook(nullptr);
    intruder.reset();
    connect();
    EXPECT_EQ(new_db_mark_seen, velconv_convertor::leftover_mark(tk_utf8_to_wide(db), false));
    const std::vector<std::string> out = reports();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("Error:\nThe database '" + db + "' is not replaced: ", 0), 0u) << out[0];
    EXPECT_NE(out[0].find("is being accessed by other users"), std::string::npos) << out[0];
    EXPECT_TRUE(conv.end_state().unchanged);
    ASSERT_TRUE(db_exists(db));
    EXPECT_EQ(tables_of(db), "keep");
    EXPECT_EQ(side_scalar("SELECT string_agg(id::text, ',') FROM keep", db), "5");
    EXPECT_EQ(comment_of(db), "the user's own words");
    EXPECT_FALSE(db_exists(building));
    EXPECT_FALSE(db_exists(retired));

    // Replaced for good, the database carries no mark, and the old one's
    // comment went with it.
    run(db, {table(L"A", 3)}, 0);
    EXPECT_TRUE(conv.is_completed());
    EXPECT_EQ(tables_of(db), "a");
    EXPECT_EQ(comment_of(db), "<null>");
}

// A CREATE of the new database that the server refuses made nothing of the
// run's: a database that another session made under that name at that
// moment stays, and the old database with it.
TEST_F(convserver, mode_0_never_drops_a_new_database_whose_create_it_did_not_make)
{
    const std::string db = db_name("c0");
    const std::string building = db_name("c0_velc_new");
    make_users_db(db);
    const std::string create = "CREATE DATABASE " + quote_name(building);
    conv.engine.set_statement_hook([&](const std::string& sql) {
        if (sql.rfind(create + " ", 0) == 0) {
            side_exec(create, "postgres");
            side_exec("CREATE TABLE theirs (id int); INSERT INTO theirs VALUES (9)", building);
        }
    });
    prepare_run(db, {table(L"A", 3)}, 0);
    EXPECT_THROW(conv(), front_end_exit);
    conv.engine.set_statement_hook(nullptr);
    connect();
    const std::vector<std::string> out = reports();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "Error:\nThe database '" + building +
                          "' was not made by this program, and a run in mode 0 into '" + db +
                          "' uses its name: it is left as it is, and nothing is converted. Rename or drop it, or "
                          "convert in another mode.\n");
    ASSERT_TRUE(db_exists(building));
    EXPECT_EQ(side_scalar("SELECT string_agg(id::text, ',') FROM theirs", building), "9");
    EXPECT_EQ(side_scalar("SELECT string_agg(id::text, ',') FROM keep", db), "5");
}

// A run killed while the server made its new database leaves one that
// allows no connection and has no comment; when a second run's CREATE meets
// it (the killed run's server side made it only then), the second run takes
// it for the leftover it is, drops it, makes its own and completes. A
// database of that name that someone connected to is no leftover (above).
TEST_F(convserver, mode_0_drops_a_new_database_that_a_killed_runs_create_made_meanwhile)
{
    const std::string db = db_name("m0");
    const std::string building = db_name("m0_velc_new");
    make_users_db(db);
    const std::string create = "CREATE DATABASE " + quote_name(building);
    int creates = 0;
    conv.engine.set_statement_hook([&](const std::string& sql) {
        if (sql.rfind(create, 0) == 0 && ++creates == 1)
            side_exec(create + " WITH ALLOW_CONNECTIONS = false", "postgres");
    });
    run(db, {table(L"A", 3)}, 0);
    conv.engine.set_statement_hook(nullptr);
    EXPECT_EQ(creates, 2);
    EXPECT_TRUE(conv.is_completed());
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_EQ(tables_of(db), "a");
    EXPECT_FALSE(db_exists(building));
}

// The first rename refused (a database of someone else's under the old
// one's retired name, made at that moment): nothing of the replacement
// stays, the database keeps its name, tables and comment, and the other
// database is left alone.
TEST_F(convserver, when_the_first_rename_is_refused_the_database_keeps_its_name_tables_and_comment)
{
    const std::string db = db_name("f");
    const std::string building = db_name("f_velc_new");
    const std::string retired = db_name("f_velc_old");
    make_users_db(db, "the user's own words");
    const std::string first_rename = "ALTER DATABASE " + quote_name(db) + " RENAME TO " + quote_name(retired);
    conv.engine.set_statement_hook([&](const std::string& sql) {
        if (sql == first_rename)
            side_exec("CREATE DATABASE " + quote_name(retired), "postgres");
    });
    prepare_run(db, {table(L"A", 3)}, 0);
    EXPECT_THROW(conv(), front_end_exit);
    conv.engine.set_statement_hook(nullptr);
    connect();
    const std::vector<std::string> out = reports();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("Error:\nThe database '" + db + "' is not replaced: ", 0), 0u) << out[0];
    EXPECT_NE(out[0].find("already exists"), std::string::npos) << out[0];
    EXPECT_TRUE(conv.end_state().unchanged);
    EXPECT_EQ(tables_of(db), "keep");
    EXPECT_EQ(side_scalar("SELECT string_agg(id::text, ',') FROM keep", db), "5");
    EXPECT_EQ(comment_of(db), "the user's own words");
    EXPECT_FALSE(db_exists(building));
    EXPECT_TRUE(db_exists(retired));
    EXPECT_EQ(comment_of(retired), "<null>");
}

// A new database's mark that an earlier version left on the destination
// (killed just after its replacement) is no comment of the user's: a run
// in any mode takes it away, and a replacement does not carry it over to
// the old database.
TEST_F(convserver, a_new_databases_mark_left_on_the_destination_is_taken_away)
{
    const std::string db = db_name("s");
    const std::string retired = db_name("s_velc_old");
    dbs.push_back(db + "_velc_new");
    const std::string stale = velconv_convertor::leftover_mark(tk_utf8_to_wide(db), false);
    side_exec("CREATE DATABASE " + quote_name(db), "postgres");
    for (const int mode : {1, 3, 2}) {
        SCOPED_TRACE(mode);
        set_comment(db, stale);
        run(db, {table(L"A", 3)}, mode);
        EXPECT_TRUE(conv.is_completed());
        EXPECT_EQ(comment_of(db), "<null>");
    }
    set_comment(db, stale);
    std::string retired_comment;
    conv.engine.set_statement_hook([&](const std::string& sql) {
        if (sql.rfind("DROP DATABASE IF EXISTS " + quote_name(retired), 0) == 0)
            retired_comment = comment_of(retired);
    });
    run(db, {table(L"A", 3)}, 0);
    conv.engine.set_statement_hook(nullptr);
    EXPECT_TRUE(conv.is_completed());
    EXPECT_EQ(retired_comment, velconv_convertor::leftover_mark(tk_utf8_to_wide(db), true));
    EXPECT_EQ(comment_of(db), "<null>");
}

// The server's maintenance and template databases are no destination of
// mode 0: refused before anything happens, and left as they are.
TEST_F(convserver, mode_0_refuses_the_servers_own_databases)
{
    const std::string user_template = db_name("tpl");
    side_exec("CREATE DATABASE " + quote_name(user_template) + " IS_TEMPLATE true", "postgres");
    struct own_db {
        std::string name;
        std::string why;
    };
    const own_db cases[] = {
        {"postgres", "is the server's maintenance database"},
        {"template1", "is a template database of the server"},
        {"template0", "is a template database of the server"},
        {user_template, "is a template database of the server"},
    };
    for (const own_db& c : cases) {
        SCOPED_TRACE(c.name);
        prepare_run(c.name, {table(L"EMP", 3)}, 0);
        bool dump_read = false;
        conv.opener().set_open_function([&](ora_dump_reader&, const std::wstring&) {
            dump_read = true;
            return std::unique_ptr<udb_database>(std::make_unique<fake::script_source>(
                std::vector<table_script>{table(L"EMP", 3)}));
        });
        EXPECT_THROW(conv(), front_end_exit);
        connect();
        EXPECT_FALSE(dump_read);
        EXPECT_EQ(reports(), std::vector<std::string>{"Error:\nThe database '" + c.name + "' " + c.why +
                                                      ": mode 0 does not replace it.\n"});
        EXPECT_FALSE(db_exists(c.name + "_velc_new"));
        EXPECT_EQ(side_scalar("SELECT datistemplate::text FROM pg_database WHERE datname = '" + c.name + "'",
                              "postgres"),
                  c.name == "postgres" ? "false" : "true");
    }
    side_exec("ALTER DATABASE " + quote_name(user_template) + " IS_TEMPLATE false", "postgres");
}

// A role whose connections are counted: the run needs two (its own and the
// one that keeps other runs out), and no more at any moment. With one it is
// refused before it builds anything, names the server's reason, gives no
// hint of another mode, and leaves no database behind; with two it
// replaces an existing database, and makes a missing one.
TEST_F(convserver, mode_0_under_a_connection_limit_needs_two_connections_and_leaves_nothing_behind)
{
    const std::string db = db_name("l");
    const std::string building = db_name("l_velc_new");
    const std::string retired = db_name("l_velc_old");
    const std::string role = "cvs_limited_" + std::to_string(getpid());
    side_exec("DROP ROLE IF EXISTS " + quote_name(role), "postgres");
    side_exec("CREATE ROLE " + quote_name(role) + " LOGIN CREATEDB", "postgres");
    const auto make_dest = [&] {
        side_exec("CREATE DATABASE " + quote_name(db) + " OWNER " + quote_name(role), "postgres");
        side_exec("CREATE TABLE keep (id int); INSERT INTO keep VALUES (5)", db);
    };
    const auto set_limit = [&](int limit) {
        // The sessions of the case before must be gone before they count.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (side_scalar("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role + "'", "postgres") !=
                   "0" &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        side_exec("ALTER ROLE " + quote_name(role) + " CONNECTION LIMIT " + std::to_string(limit), "postgres");
        conv.engine.connect(server.socket_dir, role, "", "", server.port);
    };
    make_dest();

    set_limit(1);
    prepare_run(db, {table(L"EMP", 3)}, 0);
    EXPECT_THROW(conv(), front_end_exit);
    conv.engine.release_claim();
    connect();
    std::vector<std::string> out = reports();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("Error:\nThe conversion into '" + db +
                               "' needs a second connection to the server, which is refused: ",
                           0),
              0u)
        << out[0];
    EXPECT_NE(out[0].find("too many connections for role"), std::string::npos) << out[0];
    EXPECT_EQ(out[0].find("--mode=1"), std::string::npos) << out[0];
    EXPECT_FALSE(db_exists(building));
    EXPECT_TRUE(conv.end_state().left_behind.empty());
    EXPECT_EQ(tables_of(db), "keep");
    EXPECT_EQ(side_scalar("SELECT string_agg(id::text, ',') FROM keep", db), "5");

    // Two: the existing database is replaced, and a missing one made.
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "replaced" : "made");
        if (!exists)
            side_exec("DROP DATABASE " + quote_name(db) + " WITH (FORCE)", "postgres");
        set_limit(2);
        prepare_run(db, {table(L"EMP", 3)}, 0);
        try {
            conv();
        } catch (const front_end_exit&) {
            ADD_FAILURE() << "the run ended the program";
        }
        conv.engine.release_claim();
        EXPECT_TRUE(conv.is_completed());
        EXPECT_EQ(reports(), std::vector<std::string>{});
        connect();
        EXPECT_EQ(tables_of(db), "emp");
        EXPECT_EQ(side_scalar("SELECT count(*) FROM emp", db), "3");
        EXPECT_FALSE(db_exists(building));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (db_exists(retired) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(db_exists(retired));
        // The connection of the old database's drop ends once it has
        // answered.
        connect();
    }

    // A database the run made and then could not connect to (the limit
    // lowered at that moment) is dropped again.
    side_exec("DROP DATABASE " + quote_name(db) + " WITH (FORCE)", "postgres");
    set_limit(2);
    const std::string create = "CREATE DATABASE " + quote_name(db);
    conv.engine.set_statement_hook([&](const std::string& sql) {
        if (sql == create)
            side_exec("ALTER ROLE " + quote_name(role) + " CONNECTION LIMIT 1", "postgres");
    });
    prepare_run(db, {table(L"EMP", 3)}, 0);
    conv();
    conv.engine.set_statement_hook(nullptr);
    conv.engine.release_claim();
    EXPECT_FALSE(conv.is_completed());
    connect();
    out = reports();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("too many connections for role"), std::string::npos) << out[0];
    EXPECT_FALSE(db_exists(db));
    side_exec("DROP ROLE " + quote_name(role), "postgres");
}

// Under a connection limit the run moves to its new database on the
// connection that it gives up for it; the server counts a closed session a
// moment longer. The slot that comes free a moment later is waited for,
// not taken for a refusal.
TEST_F(convserver, mode_0_under_a_connection_limit_waits_for_a_slot_that_comes_free)
{
    const std::string db = db_name("s");
    dbs.push_back(db + "_velc_new");
    dbs.push_back(db + "_velc_old");
    const std::string role = "cvs_slot_" + std::to_string(getpid());
    side_exec("DROP ROLE IF EXISTS " + quote_name(role), "postgres");
    side_exec("CREATE ROLE " + quote_name(role) + " LOGIN CREATEDB CONNECTION LIMIT 2", "postgres");
    side_exec("CREATE DATABASE " + quote_name(db) + " OWNER " + quote_name(role), "postgres");
    side_exec("CREATE TABLE keep (id int)", db);
    conv.engine.connect(server.socket_dir, role, "", "", server.port);
    // Once the new database is made, the role's slot that the run's move
    // needs stays taken for a third of a second: a session of the role's
    // that the server still counts, as it counts a closed one.
    std::thread freeing;
    conv.engine.set_statement_hook([&](const std::string& sql) {
        if (freeing.joinable() || sql.find("ALLOW_CONNECTIONS = true") == std::string::npos)
            return;
        side_exec("ALTER ROLE " + quote_name(role) + " CONNECTION LIMIT 1", "postgres");
        freeing = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            side_exec("ALTER ROLE " + quote_name(role) + " CONNECTION LIMIT 2", "postgres");
        });
    });
    prepare_run(db, {table(L"EMP", 3)}, 0);
    conv();
    conv.engine.set_statement_hook(nullptr);
    ASSERT_TRUE(freeing.joinable());
    freeing.join();
    conv.engine.release_claim();
    connect();
    EXPECT_TRUE(conv.is_completed());
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_EQ(tables_of(db), "emp");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM emp", db), "3");
    EXPECT_FALSE(db_exists(db + "_velc_new"));
    // The role goes once the old database's drop, which the run does not
    // wait for, has left nothing of the role's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (db_exists(db + "_velc_old") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    side_exec("DROP DATABASE " + quote_name(db) + " WITH (FORCE)", "postgres");
    side_exec("DROP ROLE " + quote_name(role), "postgres");
}

// velcagent that ends from inside a run (a lost connection, a failure that
// ends the program) exits without unwinding the run: the run's claim is
// given up before it exits, so that a run started right after does not
// meet it. Both kinds: a replacement's, and another mode's.
TEST_F(convserver, the_program_s_end_from_inside_a_run_gives_up_the_claim)
{
    const std::string db = db_name("w");
    const std::string role = "cvs_windup_" + std::to_string(getpid());
    side_exec("DROP ROLE IF EXISTS " + quote_name(role), "postgres");
    side_exec("CREATE ROLE " + quote_name(role) + " LOGIN CREATEDB", "postgres");
    // The claim shows to every session of the server; the role's own are
    // this test's alone.
    const auto claims = [&] {
        return side_scalar("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role +
                               "' AND application_name LIKE 'velc %'",
                           "postgres");
    };
    for (const int mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        conv.engine.connect(server.socket_dir, role, "", "", server.port);
        conv.dest = tk_utf8_to_wide(db);
        conv.n_mode = mode;
        conv.check_dest();
        EXPECT_EQ(claims(), "1");
        conv.wind_up();
        EXPECT_EQ(claims(), "0");
    }
    connect();
    side_exec("DROP ROLE " + quote_name(role), "postgres");
}

TEST_F(convserver, get_dest_base_creates_a_missing_database_in_every_mode)
{
    for (int m = 0; m <= 3; ++m) {
        const std::string db = db_name("m" + std::to_string(m));
        ASSERT_FALSE(db_exists(db));
        conv.dest = tk_utf8_to_wide(db);
        conv.n_mode = m;
        std::unique_ptr<udb_database> dest = conv.get_dest_base();
        ASSERT_NE(dest, nullptr);
        EXPECT_TRUE(db_exists(db)) << "mode " << m;
        dest.reset();
        connect();
    }
}

TEST_F(convserver, an_existing_table_is_opened_under_flags_40_and_mode_0_opens_a_new_database_beside)
{
    const std::string db = db_name("t");
    dbs.push_back(db + "_velc_new");
    side_exec("CREATE DATABASE " + quote_name(db), "postgres");
    side_exec("CREATE TABLE emp (id integer); INSERT INTO emp VALUES (7)", db);
    conv.dest = tk_utf8_to_wide(db);

    fake::script_table source(table(L"EMP", 0));
    conv.n_mode = 3;
    {
        std::unique_ptr<udb_database> dest = conv.get_dest_base();
        EXPECT_EQ(dest->open_flags, 40);
        std::unique_ptr<udb_recordset> t = dest->create_table(L"public.EMP", source.schema, udb_indexes());
        ASSERT_NE(t, nullptr);
        t->finish();
    }
    connect();
    EXPECT_EQ(side_scalar("SELECT count(*) FROM emp", db), "1");

    conv.n_mode = 0;
    conv.check_dest();
    {
        std::unique_ptr<udb_database> dest = conv.get_dest_base();
        EXPECT_EQ(dest->open_flags, udb_open_flags::created);
        EXPECT_FALSE(dest->is_table_exist(L"public.emp"));
        std::unique_ptr<udb_recordset> t = dest->create_table(L"public.EMP", source.schema, udb_indexes());
        ASSERT_NE(t, nullptr);
        t->finish();
    }
    connect();
    EXPECT_EQ(side_scalar("SELECT count(*) FROM emp", db), "1");
    EXPECT_EQ(tables_of(db + "_velc_new"), "emp");
}

TEST_F(convserver, names_that_collide_land_in_their_own_tables_and_a_rerun_keeps_them)
{
    const std::string db = db_name("n");
    const std::vector<table_script> dump = {table(L"A/B", 2), table(L"A?B", 3)};
    run(db, dump, 0);
    EXPECT_TRUE(conv.is_completed());
    EXPECT_EQ(tables_of(db), "a_b,a_b00000");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM a_b", db), "2");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM a_b00000", db), "3");

    // Mode 1 drops and makes the same two tables again.
    run(db, dump, 1);
    EXPECT_TRUE(conv.is_completed());
    EXPECT_EQ(tables_of(db), "a_b,a_b00000");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM a_b", db), "2");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM a_b00000", db), "3");
}

TEST_F(convserver, a_copy_the_server_refuses_is_reported_and_the_next_table_loads)
{
    const std::string db = db_name("c");
    table_script badnn = table(L"BADNN", 3, {{2, at_record::null_value}});
    badnn.not_null = true;
    badnn.primary_key = false;
    table_script nokey = table(L"NOKEY", 2);
    nokey.primary_key = false;
    const std::vector<table_script> dump = {badnn, table(L"EMP", 3), nokey};
    run(db, dump, 0);
    EXPECT_TRUE(conv.is_completed());
    std::vector<std::string> out = reports();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("Error:\nBADNN: ", 0), 0u) << out[0];
    EXPECT_NE(fe.calls.end(), std::find_if(fe.calls.begin(), fe.calls.end(), [](const auto& c) {
                  return c.name == "table_converted" && c.text == "EMP 3";
              }));
    EXPECT_EQ(fe.calls.end(), std::find_if(fe.calls.begin(), fe.calls.end(), [](const auto& c) {
                  return c.name == "table_converted" && c.text.rfind("BADNN", 0) == 0;
              }));
    EXPECT_EQ(side_scalar("SELECT count(*) FROM badnn", db), "0");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM emp", db), "3");

    // Merging the same rows again: the key refuses EMP's COPY whole, the
    // table without a key takes them twice.
    run(db, {table(L"EMP", 3), nokey}, 3);
    EXPECT_TRUE(conv.is_completed());
    out = reports();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("Error:\nEMP: ", 0), 0u) << out[0];
    EXPECT_NE(out[0].find("duplicate key"), std::string::npos) << out[0];
    EXPECT_EQ(side_scalar("SELECT count(*) FROM emp", db), "3");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM nokey", db), "4");
}

// Runs the converter on a worker thread, as the wizard does, and asks it to
// stop once ready() says so; gives whether the run ended within the limit.
// A run that the stop did not end is freed by release() and awaited.
bool run_and_stop(velconv_convertor& conv, const std::function<bool()>& ready,
                  const std::function<void()>& release = [] {})
{
    std::thread worker([&conv] { conv(); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool asked = false;
    while (std::chrono::steady_clock::now() < limit && !conv.is_finished()) {
        if (!asked && ready()) {
            conv.request_stop();
            asked = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool finished = conv.is_finished();
    if (!finished)
        release();
    worker.join();
    return finished && asked;
}

TEST_F(convserver, a_stop_while_a_table_statement_waits_cancels_it_and_ends_the_run_quietly)
{
    const std::string db = db_name("w");
    side_exec("CREATE DATABASE " + quote_name(db), "postgres");
    side_exec("CREATE TABLE a (id int); INSERT INTO a VALUES (42)", db);
    // In mode 1 the run drops A first; this lock keeps that statement
    // waiting, and only the cancel of the stop frees the run.
    pqxx::connection locker(server.conninfo(db));
    auto lock = std::make_unique<pqxx::work>(locker);
    lock->exec("LOCK TABLE a IN ACCESS EXCLUSIVE MODE");
    prepare_run(db, {table(L"A", 3), table(L"B", 1)}, 1);
    const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db +
                                "' AND wait_event_type = 'Lock' AND query LIKE 'DROP TABLE%'";
    bool finished = false;
    {
        pqxx::connection watcher(server.conninfo("postgres"));
        finished = run_and_stop(
            conv,
            [&] {
                pqxx::nontransaction tx(watcher);
                return std::string(tx.exec(waiting)[0][0].c_str()) != "0";
            },
            [&] { lock->abort(); });
    }
    EXPECT_TRUE(finished) << "the stop did not free the waiting run";
    lock.reset();
    EXPECT_FALSE(conv.is_completed());
    EXPECT_EQ(reports(), std::vector<std::string>{});
    connect();
    EXPECT_EQ(tables_of(db), "a");
    EXPECT_EQ(side_scalar("SELECT count(*) FROM a", db), "1");
}

TEST_F(convserver, a_stop_inside_the_record_loop_commits_the_rows_copied_so_far)
{
    const std::string db = db_name("r");
    prepare_run(db, {table(L"A", 5000000), table(L"B", 1)}, 0);
    // Asked once rows are on their way: the COPY is open, and a cancel of
    // it would roll the table back.
    EXPECT_TRUE(run_and_stop(conv, [&] { return conv.cur_rec.load() > 1000; }));
    EXPECT_FALSE(conv.is_completed());
    EXPECT_EQ(reports(), std::vector<std::string>{});
    const std::uint64_t copied = conv.cur_rec.load();
    ASSERT_GT(copied, 1000u);
    ASSERT_LT(copied, 5000000u) << "the run ended before the stop";
    connect();
    EXPECT_EQ(tables_of(db), "a");
    EXPECT_EQ(side_scalar("SELECT count(*) || ' ' || min(id) || ' ' || max(id) FROM a", db),
              std::to_string(copied) + " 1 " + std::to_string(copied));
}

}  // namespace
