// velcagent on classic exports whose table names come from their owners,
// that hold a schema twice or two owners' tables of one name, and whose
// structure is damaged: what arrives in the database, what is said, and the
// exit status.

#include "e2e_dumps.h"
#include "e2e_support.h"
#include "ora_dump_writer.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::e2e_test;
using strings = std::vector<std::string>;
namespace cd = classic_dump;

using e2e_dumps::numbered;

// One owner's part of an export: its CONNECT line (none for an empty
// owner) and its tables.
struct part {
    std::string connect;
    std::vector<cd::table> tables;
};

// A whole export by user of the mode (USERS, TABLES, ENTIRE), its parts in
// order, closed by ENDTABLE and the EXIT lines.
cd::bytes export_of(const std::string& user, const std::string& mode, const std::vector<part>& parts)
{
    cd::options o;
    o.user = user;
    ora_dump_writer::header_fields h = cd::header(o);
    h.tablespace_token = "R" + mode;
    ora_dump_writer w;
    w.header(h);
    for (const part& p : parts) {
        if (!p.connect.empty())
            w.line("CONNECT " + p.connect);
        cd::write_tables(w, p.tables);
    }
    cd::end_export(w);
    return w.data();
}

class E2eClassicNames : public e2e_test {};

// A user-mode export (no CONNECT line) and a table-mode one: the tables are
// the exporting user's, never the tablespace's (the R line is the mode).
TEST_F(E2eClassicNames, TablesWithoutConnectLinesAreTheExportingUsers)
{
    struct mode_case {
        const char* user;
        const char* mode;
    };
    for (const mode_case& m : {mode_case{"SUREVAC", "USERS"}, mode_case{"SYSTEM", "TABLES"}}) {
        SCOPED_TRACE(m.mode);
        const std::string src =
            write_dump(std::string("mode_") + m.mode + ".dmp",
                       export_of(m.user, m.mode, {{"", {numbered("CASE", 2), numbered("COMPANY", 3)}}}));
        e2e::result r = run(args(src, {"--mode=0"}));
        ASSERT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(counts(), (strings{"case:2", "company:3"}));
        r = run(args(src, {"--mode=0", "--ora_schema"}));
        ASSERT_EQ(r.status, 0) << e2e::describe(r);
        const std::string owner = m.user == std::string("SYSTEM") ? "system" : "surevac";
        EXPECT_EQ(counts(), (strings{owner + ".case:2", owner + ".company:3"}));
    }
}

// Two owners' tables of one name both arrive, each named by its owner; the
// other tables keep their plain names.
TEST_F(E2eClassicNames, TwoOwnersTablesOfOneNameAreNamedByTheirOwners)
{
    const std::string src = write_dump(
        "owners.dmp", export_of("SYSTEM", "ENTIRE",
                                {{"HR", {numbered("COUNTRIES", 2), numbered("REGIONS", 4)}},
                                 {"OE", {numbered("COUNTRIES", 3), numbered("ORDERS", 5)}}}));
    e2e::result r = run(args(src, {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(counts(), (strings{"hr.countries:2", "oe.countries:3", "orders:5", "regions:4"}));
    r = run(args(src, {"--mode=0", "--ora_schema"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(counts(), (strings{"hr.countries:2", "hr.regions:4", "oe.countries:3", "oe.orders:5"}));
}

// The same user's section twice, byte for byte: each table once, under its
// plain name, said once on the standard output; also when the dump is opened
// again from its context file.
TEST_F(E2eClassicNames, ASchemaExportedTwiceIsConvertedOnce)
{
    const std::vector<cd::table> schema = {numbered("CASE", 2), numbered("COMPANY", 3)};
    const std::string src =
        write_dump("twice.dmp", export_of("SUREVAC", "USERS", {{"SUREVAC", schema}, {"SUREVAC", schema}}));
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        const e2e::result r = run(args(src, {"--mode=0"}));
        ASSERT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(counts(), (strings{"case:2", "company:3"}));
        for (const char* name : {"CASE", "COMPANY"}) {
            const std::string note =
                std::string("Table ") + name + " appears twice in the dump with the same rows; converted once\n";
            const std::size_t at = r.out.find(note);
            EXPECT_NE(at, std::string::npos) << r.out;
            EXPECT_EQ(r.out.find(note, at + 1), std::string::npos) << r.out;
        }
    }
}

// A second copy with other rows: the first is converted, the second is
// reported with its position, and the run exits 1.
TEST_F(E2eClassicNames, ATableAgainWithOtherRowsIsReported)
{
    const cd::bytes data = export_of("SUREVAC", "USERS",
                                     {{"SUREVAC", {numbered("CASE", 2), numbered("COMPANY", 3)}},
                                      {"SUREVAC", {numbered("CASE", 2), numbered("COMPANY", 4)}}});
    const std::string text(data.begin(), data.end());
    const std::size_t second = text.find("CREATE TABLE \"COMPANY\"", text.find("CREATE TABLE \"COMPANY\"") + 1);
    ASSERT_NE(second, std::string::npos);
    const std::string src = write_dump("other.dmp", data);
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        const e2e::result r = run(args(src, {"--mode=0"}));
        EXPECT_EQ(r.status, 1) << e2e::describe(r);
        EXPECT_EQ(r.err, "Error:\nTable COMPANY appears again at position " + std::to_string(second) +
                             " with other rows; not converted\n");
        EXPECT_NE(r.out.find("Table CASE appears twice in the dump with the same rows; converted once\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(counts(), (strings{"case:2", "company:3"}));
    }
}

// Oracle allows "(" in a quoted name: the table is read whole.
TEST_F(E2eClassicNames, AQuotedNameHoldingAParenthesis)
{
    cd::table odd = numbered("D(5)", 3);
    odd.primary_key = {"ID"};
    odd.indexes = {{"D(5)_NAME", {"NAME"}}};
    const std::string src =
        write_dump("paren.dmp", export_of("SCOTT", "USERS", {{"SCOTT", {numbered("A", 1), odd}}}));
    const e2e::result r = run(args(src, {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Converting Oracle dump file (2 tables)"), std::string::npos) << r.out;
    // The destination's naming rule replaces what a PostgreSQL name may not hold.
    EXPECT_EQ(counts(), (strings{"a:1", "d_5_:3"}));
    EXPECT_EQ(rows("SELECT count(*) FROM pg_indexes WHERE tablename = 'd_5_'"), strings{"2"});
}

// A partitioned table's rows come in one INSERT INTO block per partition,
// each naming its partition before the column list.
TEST_F(E2eClassicNames, APartitionedTablesBlocksAreItsRows)
{
    const std::string src = write_dump("partitions.dmp", e2e_dumps::partitioned_sales(false));
    const e2e::result r = run(args(src, {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(counts(), strings{"sales:5"});
    EXPECT_EQ(rows("SELECT string_agg(name, ',' ORDER BY id) FROM sales"),
              strings{"sale 1,sale 2,sale 3,sale 4,sale 5"});
}

// --- damage to the structure ------------------------------------------------

// A, B and C of 3, 5 and 4 rows; each case changes one byte of B's lines or
// rows.
struct damaged_export {
    std::vector<cd::table> tables = {numbered("A", 3), numbered("B", 5), numbered("C", 4)};
    cd::bytes data = export_of("SCOTT", "USERS", {{"SCOTT", tables}});

    std::int64_t at(const std::string& text) const
    {
        const std::string s(data.begin(), data.end());
        const std::size_t p = s.find(text);
        EXPECT_NE(p, std::string::npos) << text;
        return static_cast<std::int64_t>(p);
    }
    // Where B's rows begin.
    std::int64_t rows_of_b() const
    {
        const std::string insert = cd::insert_sql(tables[1]) + "\n";
        return at(insert) + static_cast<std::int64_t>(insert.size() + cd::description(tables[1]).size());
    }
    std::int64_t row_size() const
    {
        return static_cast<std::int64_t>(cd::row_bytes(tables[1], tables[1].rows[0]).size());
    }
};

struct damage_case {
    const char* name;
    // The byte changed and its new value.
    std::function<std::int64_t(const damaged_export&)> at;
    std::uint8_t value;
    // What the report says after "Table B: the dump's structure is damaged
    // at position ".
    std::function<std::string(const damaged_export&)> report;
    // B's rows in the database, "" when B does not arrive.
    std::string b_rows;
};

void PrintTo(const damage_case& c, std::ostream* out) { *out << c.name; }

std::string position(std::int64_t p) { return std::to_string(p); }

std::vector<damage_case> damage_cases()
{
    return {
        {"the_line_feed_after_the_table_line", [](const damaged_export& d) { return d.at("TABLE \"B\"\n") + 9; }, ' ',
         [](const damaged_export& d) {
             return position(d.at("INSERT INTO \"B\"")) + ": its INSERT INTO line stands in the section of table A";
         },
         ""},
        {"the_create_table_keyword", [](const damaged_export& d) { return d.at("CREATE TABLE \"B\"") + 3; }, 'X',
         [](const damaged_export& d) {
             return position(d.at("TABLE \"B\"\n")) + ": no CREATE TABLE line follows its TABLE line";
         },
         ""},
        {"a_letter_of_the_name_in_create_table",
         [](const damaged_export& d) { return d.at("CREATE TABLE \"B\"") + 14; }, 'Q',
         [](const damaged_export& d) {
             return position(d.at("CREATE TABLE \"Q\"")) + ": its CREATE TABLE line names Q";
         },
         ""},
        {"the_closing_quote_of_the_name_in_create_table",
         [](const damaged_export& d) { return d.at("CREATE TABLE \"B\"") + 15; }, 'x',
         [](const damaged_export& d) {
             return position(d.at("CREATE TABLE \"Bx")) + ": its CREATE TABLE line names Bx (";
         },
         ""},
        {"the_line_feed_that_ends_the_create_table_line",
         [](const damaged_export& d) { return d.at("INSERT INTO \"B\"") - 1; }, ' ',
         [](const damaged_export& d) {
             return position(d.at("CREATE TABLE \"B\"")) + ": no INSERT INTO line follows its CREATE TABLE line";
         },
         "0"},
        {"the_insert_into_keyword", [](const damaged_export& d) { return d.at("INSERT INTO \"B\"") + 10; }, 'X',
         [](const damaged_export& d) {
             return position(d.at("CREATE TABLE \"B\"")) + ": no INSERT INTO line follows its CREATE TABLE line";
         },
         "0"},
        {"the_name_in_insert_into", [](const damaged_export& d) { return d.at("INSERT INTO \"B\"") + 13; }, 'Q',
         [](const damaged_export& d) {
             return position(d.at("INSERT INTO \"Q\"")) + ": its INSERT INTO line names Q";
         },
         "0"},
        {"a_comma_of_the_column_list",
         [](const damaged_export& d) {
             return d.at("CREATE TABLE \"B\"") +
                    static_cast<std::int64_t>(cd::create_sql(d.tables[1]).find(", \"NAME\""));
         },
         ' ',
         [](const damaged_export& d) {
             return position(d.at("INSERT INTO \"B\"")) + ": its INSERT INTO line lists 2 columns, its CREATE TABLE "
                                                          "line 1";
         },
         ""},
        // The first length of the third row becomes the end marker's FF FF.
        {"a_row_that_ends_the_rows",
         [](const damaged_export& d) { return d.rows_of_b() + 2 * d.row_size(); }, 0xFF,
         [](const damaged_export& d) {
             return position(d.rows_of_b() + 2 * d.row_size()) + ": no line feed follows the end marker of its rows";
         },
         "2"},
    };
}

class E2eClassicDamage : public e2e_test, public ::testing::WithParamInterface<damage_case> {};

TEST_P(E2eClassicDamage, IsReportedAndTheWholeTablesArrive)
{
    damaged_export d;
    const damage_case& c = GetParam();
    const std::int64_t at = c.at(d);
    ASSERT_GT(at, 0);
    d.data[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(c.value);
    // The byte after the FF of the end marker case.
    if (c.value == 0xFF)
        d.data[static_cast<std::size_t>(at) + 1] = 0xFF;
    const std::string expected = "Error:\nTable B: the dump's structure is damaged at position " + c.report(d) + "\n";
    const std::string src = write_dump("damaged.dmp", d.data);
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        const e2e::result r = run(args(src, {"--mode=0"}));
        EXPECT_EQ(r.status, 1) << e2e::describe(r);
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
        EXPECT_EQ(count("a"), "3");
        EXPECT_EQ(count("c"), "4");
        const strings t = tables();
        const bool b_arrived = std::find(t.begin(), t.end(), "b") != t.end();
        EXPECT_EQ(b_arrived, !c.b_rows.empty());
        if (b_arrived) {
            EXPECT_EQ(count("b"), c.b_rows);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(bytes, E2eClassicDamage, ::testing::ValuesIn(damage_cases()),
                         [](const ::testing::TestParamInfo<damage_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
