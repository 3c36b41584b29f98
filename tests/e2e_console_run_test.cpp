// velcagent's own side of a conversion, as a process against the test
// cluster: the names the tables and the database get, what it tells about
// them, and the order in which its two streams tell it.

#include "e2e_dumps.h"
#include "e2e_support.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace {

using e2e::e2e_test;
using strings = std::vector<std::string>;

class E2eConsoleRun : public e2e_test {
protected:
    // DEPT, EMP and a table whose quoted name has lower-case letters.
    std::string dump_path()
    {
        using namespace e2e_dumps;
        return write_dump("names.dmp", whole_dump({dept(), emp(), pair_table("Mixed", {{"1", L"one"}})}));
    }

    std::string list(const std::string& name, const std::string& content)
    {
        const std::string path = work.file(name);
        tk_test::write_file(path, content);
        return path;
    }

    // Whether a database of exactly that name exists.
    bool exists(const std::string& name) { return db_exists(name); }

    void drop(const std::string& name)
    {
        exec("DROP DATABASE IF EXISTS " + quote_ident(name) + " WITH (FORCE)", "postgres");
    }

    // The destination afresh: none, or a database of the user's with a
    // table of two rows that a run must not lose.
    void fresh_destination(bool exists)
    {
        drop(db);
        if (!exists)
            return;
        create_db(db);
        exec("CREATE TABLE old_only (id int); INSERT INTO old_only VALUES (1), (2)");
    }
};

// A table-list line only selects a table, ignoring letter case; the table
// is named as the dump names it, under the case setting, whatever the
// spelling of the line.
TEST_F(E2eConsoleRun, TheListSelectsTablesButNeverNamesThem)
{
    const std::string src = dump_path();
    const std::string respelt = list("respelt.txt", "emp\n  Dept \t\nMIXED\n");
    const std::string repeated = list("repeated.txt", "EMP\nnope\nemp\n\"Emp\"\n");
    struct row {
        const char* name;
        std::optional<std::string> list;
        bool case_sense;
        strings tables;
        int n_tables;
        int status;
        std::string err;
    };
    const std::vector<row> cases = {
        {"no list", std::nullopt, false, {"dept", "emp", "mixed"}, 3, 0, ""},
        {"no list, case kept", std::nullopt, true, {"DEPT", "EMP", "Mixed"}, 3, 0, ""},
        {"a list in other cases", respelt, false, {"dept", "emp", "mixed"}, 3, 0, ""},
        {"a list in other cases, case kept", respelt, true, {"DEPT", "EMP", "Mixed"}, 3, 0, ""},
        // Only what will be converted is counted: one table, named thrice.
        {"one table named thrice and a name the dump lacks", repeated, true, {"EMP"}, 1, 1,
         "Table nope not exists\n"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        strings more;
        if (c.list)
            more.push_back("--tab_file=" + *c.list);
        if (c.case_sense)
            more.push_back("--case_sense");
        const e2e::result r = run(args(src, more));
        ASSERT_EQ(r.status, c.status) << e2e::describe(r);
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(r.out.find("Converting Oracle dump file (" + std::to_string(c.n_tables) + " tables)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(tables(), c.tables);
        const std::string emp = c.case_sense ? "EMP" : "emp";
        EXPECT_EQ(count(quote_ident(emp)), "14");
        EXPECT_EQ(columns(emp).front().substr(0, 6), c.case_sense ? "EMPNO|" : "empno|");
    }
}

// The server gets the destination's name lower-cased unless the case is
// kept; a name it would cut is refused before anything is done.
TEST_F(E2eConsoleRun, TheDestinationIsToldByTheNameTheServerGets)
{
    const std::string src = dump_path();
    // The test's own name in mixed case: lower-cased, it is the database
    // the fixture drops.
    std::string mixed = db;
    for (std::size_t i : {0, 4})
        mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    ASSERT_NE(mixed, db);
    {
        SCOPED_TRACE("lower-cased");
        const e2e::result r = run(args(src, {"--tab_file=" + list("dept.txt", "DEPT\n")}));
        ASSERT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.out.find("Destination database:"), std::string::npos) << r.out;

        strings a = args(src, {"--tab_file=" + list("emp.txt", "EMP\n"), "--mode=1"});
        a.push_back("--dest=" + mixed);
        const e2e::result told = run(a);
        ASSERT_EQ(told.status, 0) << e2e::describe(told);
        EXPECT_EQ(told.out.rfind("Destination database: " + db + "\nReading file ", 0), 0u) << told.out;
        EXPECT_FALSE(exists(mixed));
        EXPECT_EQ(tables(), (strings{"dept", "emp"}));
    }
    {
        SCOPED_TRACE("case kept");
        strings a = args(src, {"--case_sense"});
        a.push_back("--dest=" + mixed);
        const e2e::result r = run(a);
        ASSERT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.out.find("Destination database:"), std::string::npos) << r.out;
        EXPECT_TRUE(exists(mixed));
        EXPECT_EQ(tables(mixed), (strings{"DEPT", "EMP", "Mixed"}));
        drop(mixed);
    }
    {
        SCOPED_TRACE("70 bytes");
        const std::string long_name = db + "_" + std::string(69 - db.size(), 'x');
        ASSERT_EQ(long_name.size(), 70u);
        strings a = args(src);
        a.push_back("--dest=" + long_name);
        const e2e::result r = run(a);
        EXPECT_EQ(r.status, 255) << e2e::describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Destination database name '" + long_name +
                             "' is too long: PostgreSQL takes at most 63 bytes, it has 70.\n");
        EXPECT_EQ(query("SELECT count(*) FROM pg_database WHERE datname LIKE " + quote(db + "\\_x%"), "postgres"),
                  "0");
    }
}

// A table list that names no table of the dump converts nothing: refused
// in every mode before anything is built or replaced, with the names it
// holds (the first three), and the database as it was.
TEST_F(E2eConsoleRun, AListThatSelectsNoTableOfTheDumpIsRefusedAndChangesNothing)
{
    const std::string src = dump_path();
    struct row {
        const char* name;
        std::string content;
        std::string mode;
        bool dest_exists;
        std::string err;
    };
    const std::string keep = ". Nothing is converted, and the destination is left as it is.\n";
    const std::vector<row> cases = {
        {"mode 0 over an existing database", "NOPE\nGONE\n", "--mode=0", true,
         "None of the 2 tables in the list is in the dump: NOPE, GONE" + keep},
        {"mode 1", "NOPE\n", "--mode=1", true, "The table in the list is not in the dump: NOPE" + keep},
        {"mode 0, no database yet, five names", "A\nB\nC\nD\nE\n", "--mode=0", false,
         "None of the 5 tables in the list is in the dump: A, B, C and 2 more" + keep},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_destination(c.dest_exists);
        const e2e::result r = run(args(src, {"--tab_file=" + list("none.txt", c.content), c.mode}));
        EXPECT_EQ(r.status, 255) << e2e::describe(r);
        EXPECT_EQ(r.err, "Error:\n" + c.err) << e2e::describe(r);
        EXPECT_EQ(r.out.find("Converting"), std::string::npos) << r.out;
        ASSERT_EQ(exists(db), c.dest_exists);
        if (c.dest_exists) {
            EXPECT_EQ(tables(), strings{"old_only"});
            EXPECT_EQ(count("old_only"), "2");
        }
        EXPECT_FALSE(exists(db + "_velc_new"));
    }
}

// A profile's table list means in velcagent what it meant in the wizard
// that saved it: an empty list selects no table (refused in mode 0, as the
// wizard refuses it), while a profile without the section takes every table.
TEST_F(E2eConsoleRun, AProfileWithAnEmptyTableListConvertsNoTableAndOneWithoutConvertsAll)
{
    const std::string src = dump_path();
    struct row {
        const char* name;
        const char* tables_section;  // null: the profile has none
        int mode;
        bool dest_exists;
        int status;
        std::string err;
        strings tables;  // empty: no database
    };
    const std::string refused = "Error:\nThe profile selects no table of the dump: nothing was converted, and the "
                                "database '" + db + "' is left as it is.\n";
    const strings all = {"dept", "emp", "mixed"};
    const std::vector<row> cases = {
        {"mode 0, an empty list, over a database", "[Selected Tables]\n", 0, true, 255, refused, {"old_only"}},
        {"mode 0, an empty list, no database yet", "[Selected Tables]\n", 0, false, 255, refused, {}},
        {"mode 1, an empty list", "[Selected Tables]\n", 1, true, 0, "", {"old_only"}},
        {"mode 0, no list", nullptr, 0, true, 0, "", all},
        {"mode 0, a list", "[Selected Tables]\nEMP\n", 0, true, 0, "", {"emp"}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_destination(c.dest_exists);
        const std::string profile =
            list("p.velc", "[Generic settings]\nsrc=" + src + "\ndest=" + db + "\nmode=" + std::to_string(c.mode) +
                               "\n[pgs settings]\nhost=" + server.socket_dir + "\nport=" +
                               std::to_string(server.port) + "\nuser=" + server.user + "\n" +
                               (c.tables_section ? c.tables_section : ""));
        const e2e::result r = run({"--profile=" + profile});
        EXPECT_EQ(r.status, c.status) << e2e::describe(r);
        EXPECT_EQ(r.err, c.err) << e2e::describe(r);
        ASSERT_EQ(exists(db), !c.tables.empty());
        if (!c.tables.empty()) {
            EXPECT_EQ(tables(), c.tables);
        }
        EXPECT_FALSE(exists(db + "_velc_new"));
    }
}

// Without --port= the port is PGPORT's, as libpq has it for psql; --port=
// wins over it, and a PGPORT that is no port is said once, before any
// connection is tried.
TEST_F(E2eConsoleRun, WithoutAPortOptionThePortIsPgport)
{
    const std::string src = dump_path();
    const std::string port = std::to_string(server.port);
    const auto bad = [](const std::string& value) {
        return "Error:\nInvalid port number '" + value +
               "' in the environment variable PGPORT: a port is a number from 1 to 65535\n";
    };
    struct row {
        const char* name;
        std::optional<std::string> pgport;
        bool port_option;
        int status;
        std::string err;
    };
    const std::vector<row> cases = {
        {"PGPORT alone", port, false, 0, ""},
        {"--port= over a PGPORT that is no port", std::string("x1"), true, 0, ""},
        {"a PGPORT that is no number", std::string("54x32"), false, 255, bad("54x32")},
        {"a PGPORT past 65535", std::string("65536"), false, 255, bad("65536")},
        // Digits that an int holds, and digits past it, which must not reach a
        // conversion to a number.
        {"a PGPORT of six digits", std::string("999999"), false, 255, bad("999999")},
        {"a PGPORT of ten digits", std::string("9999999999"), false, 255, bad("9999999999")},
        {"a PGPORT of 2 to the 32nd", std::string("4294967296"), false, 255, bad("4294967296")},
        {"a PGPORT of 0", std::string("0"), false, 255, bad("0")},
        {"a PGPORT of more digits than a number holds", std::string(40, '9'), false, 255, bad(std::string(40, '9'))},
        {"a PGPORT list with an item that is no port", port + ",x", false, 255, bad(port + ",x")},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        drop(db);
        const tk_test::scoped_env env("PGPORT", c.pgport);
        strings a = {"--src=" + src, "--dest=" + db, "--host=" + server.socket_dir, "--user=" + server.user};
        if (c.port_option)
            a.push_back("--port=" + port);
        const e2e::result r = run(a);
        EXPECT_EQ(r.status, c.status) << e2e::describe(r);
        EXPECT_EQ(r.err, c.err) << e2e::describe(r);
        EXPECT_EQ(exists(db), c.status == 0);
    }
}

// A whole dump that holds no table at all: in mode 0 an existing database
// is not replaced by an empty one; a missing one is made, as before, and
// the other modes convert nothing.
TEST_F(E2eConsoleRun, ADumpWithoutTablesReplacesNoDatabase)
{
    const std::string src = write_dump("none.dmp", classic_dump::whole_dump({}));
    fresh_destination(true);
    e2e::result r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 255) << e2e::describe(r);
    EXPECT_EQ(r.err, "Error:\nThe dump holds no table: nothing was converted, and the database '" + db +
                         "' is left as it is.\n")
        << e2e::describe(r);
    EXPECT_EQ(tables(), strings{"old_only"});
    EXPECT_EQ(count("old_only"), "2");
    EXPECT_FALSE(exists(db + "_velc_new"));

    r = run(args(src, {"--mode=1"}));
    EXPECT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(tables(), strings{"old_only"});

    drop(db);
    r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_TRUE(exists(db));
}

// The server's maintenance and template databases are no destination of
// mode 0: refused before the dump is read, with 255.
TEST_F(E2eConsoleRun, TheServersOwnDatabasesAreRefusedInMode0)
{
    const std::string src = dump_path();
    for (const std::string name : {"postgres", "template1"}) {
        SCOPED_TRACE(name);
        strings a = args(src);
        a.push_back("--dest=" + name);
        const e2e::result r = run(a);
        EXPECT_EQ(r.status, 255) << e2e::describe(r);
        EXPECT_EQ(r.out, "") << e2e::describe(r);
        const std::string why =
            name == "postgres" ? "is the server's maintenance database" : "is a template database of the server";
        EXPECT_EQ(r.err, "Error:\nThe database '" + name + "' " + why + ": mode 0 does not replace it.\n")
            << e2e::describe(r);
        EXPECT_TRUE(tables(name).empty());
    }
}

// With both streams on one pipe, as a terminal or "2>&1" takes them, the
// progress lines and the reports arrive in the order of the events.
TEST_F(E2eConsoleRun, BothStreamsOnOnePipeKeepTheOrderOfTheEvents)
{
    const std::string src = write_dump("d2.dmp", e2e_dumps::d2());
    std::string dest = db;
    dest[0] = 'E';
    strings a = {"--src=" + src, "--dest=" + dest};
    for (const std::string& c : connection())
        a.push_back(c);
    a.push_back("--tab_file=" + list("order.txt", "GOOD\nNOPE\nBADDATE\nBADNN\nGOOD\n"));
    const e2e::result r = e2e::wait_velcagent(e2e::start_velcagent(a, work.path(), e2e::error_stream::with_output));
    ASSERT_EQ(r.status, 1) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    const std::string schema = "Creating schema if necessary: 'public'\n";
    // Each piece in turn, the ones from the standard error among them.
    const strings pieces = {
        "Destination database: " + db + "\n",
        "Reading file " + src + "\nConverting Oracle dump file (3 tables)\n",
        schema + "Converting table GOOD (2 records)\n",
        "Table NOPE not exists\n",
        schema + "Converting table BADDATE\n",
        "Error:\nBADDATE, record #3: Can't read record. Date error.\n",
        " (5 records)\n",
        schema + "Converting table BADNN",
        "\nError:\nBADNN: ",
    };
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        const std::size_t found = r.out.find(piece, at);
        ASSERT_EQ(found, at) << "expected next: " << piece << "\n--- after:\n" << r.out.substr(at);
        at = found + piece.size();
    }
    EXPECT_EQ(r.out.find("GOOD", at), std::string::npos) << "a table listed twice is converted once";
}

}  // namespace
