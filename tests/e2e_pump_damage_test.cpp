// velcagent on Data Pump exports that are cut short or damaged: a dump
// that ends before the export's end never replaces an existing database
// and loads its whole tables into a new one with exit 1; damaged rows are
// reported with their table and position, and so are a number of rows that
// differs from what the export wrote and a table definition among the
// master table's rows that names another table than its row.

#include "e2e_support.h"
#include "ora_dump_writer_pump.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::e2e_test;
using ora_pump::bytes;
using ora_pump::column;
using ora_pump::export_table;
using ora_pump::export_writer;
using strings = std::vector<std::string>;

const std::vector<column> plain_columns = {
    {"ID", 2, 22, 4, 0, 0, true},
    {"NAME", 1, 20, {}, {}, 873},
};

bytes row(std::int64_t id)
{
    const std::string name = "name " + std::to_string(id);
    return ora_pump::record(
        {ora_pump::value(ora_rows::number(std::to_string(id))), ora_pump::value(bytes(name.begin(), name.end()))});
}

export_table plain_table(const std::string& name, int rows)
{
    export_table t{"SCOTT", name, plain_columns, {}, {{"PK_" + name, 2, {"ID"}}}, {}, true};
    for (int i = 1; i <= rows; ++i)
        t.rows.push_back(row(i));
    return t;
}

// A, B and C of 3, 5 and 4 rows, then the master table.
struct export_dump {
    std::vector<export_table> tables = {plain_table("A", 3), plain_table("B", 5), plain_table("C", 4)};
    std::vector<export_writer::unit> units;
    export_writer::unit master;
    bytes data;

    export_dump()
    {
        export_writer e;
        for (const export_table& t : tables)
            units.push_back(e.table(t));
        master = e.master(tables);
        data = e.data();
    }
};

std::string truncated(std::size_t whole)
{
    return "Error:\nThe dump file ends before the end of the export: it is truncated or incomplete. Tables found "
           "whole: " +
           std::to_string(whole) + ".\n";
}

// --- dumps cut short ----------------------------------------------------------------------

struct cut_case {
    const char* name;
    // Where the dump is cut.
    std::function<std::int64_t(const export_dump&)> at;
    std::size_t whole;
    // The tables a new database receives, with their rows; and what the
    // row reader reports of the table that was cut.
    strings tables;
    strings counts;
    std::string rows_report;
};

// The case's name, so that the test's name stays the same in every build.
void PrintTo(const cut_case& c, std::ostream* out) { *out << c.name; }

std::vector<cut_case> cut_cases()
{
    const std::int64_t b_third_record = 2 * static_cast<std::int64_t>(row(1).size());
    return {
        {"inside_the_header", [](const export_dump&) { return std::int64_t(100); }, 0, {}, {}, ""},
        {"between_tables", [](const export_dump& d) { return d.units[2].start; }, 2, {"a", "b"}, {"3", "5"}, ""},
        {"inside_a_tables_rows",
         [b_third_record](const export_dump& d) { return d.units[1].rows + b_third_record + 5; },
         1,
         {"a", "b"},
         {"3", "2"},
         "Error:\nB, record #3: Can't read record. EOF reached\n"},
        {"just_before_the_end",
         [](const export_dump& d) { return d.master.rows_end - 1; },
         3,
         {"a", "b", "c", "sys_export_schema_01"},
         {"3", "5", "4", "5"},
         "Error:\nSYS_EXPORT_SCHEMA_01, record #6: Can't read record. EOF reached\n"},
    };
}

class E2ePumpCut : public e2e_test, public ::testing::WithParamInterface<cut_case> {
protected:
    std::string cut_dump()
    {
        const export_dump d;
        bytes b = d.data;
        const std::int64_t at = GetParam().at(d);
        EXPECT_GT(at, 0);
        EXPECT_LT(at, static_cast<std::int64_t>(b.size()));
        b.resize(static_cast<std::size_t>(at));
        return write_dump("cut.dmp", b);
    }
};

// Mode 0 onto an existing database: stopped before anything is dropped.
TEST_P(E2ePumpCut, ModeZeroLeavesAnExistingDatabase)
{
    const std::string src = cut_dump();
    create_db(db);
    exec("CREATE TABLE keep (id int)");
    exec("INSERT INTO keep VALUES (1), (2)");
    const e2e::result r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 255) << e2e::describe(r);
    EXPECT_EQ(r.err, truncated(GetParam().whole) + "Error:\nThe database '" + db +
                         "' is not replaced: the dump file is truncated or incomplete.\n");
    EXPECT_EQ(tables(), strings{"keep"});
    EXPECT_EQ(count("keep"), "2");
}

// Into a new database: the whole tables arrive, the run exits 1.
TEST_P(E2ePumpCut, ANewDatabaseReceivesTheWholeTables)
{
    const std::string src = cut_dump();
    const e2e::result r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 1) << e2e::describe(r);
    EXPECT_EQ(r.err, truncated(GetParam().whole) + GetParam().rows_report);
    EXPECT_EQ(tables(), GetParam().tables);
    strings counts;
    for (const std::string& t : tables())
        counts.push_back(count(t));
    EXPECT_EQ(counts, GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(cuts, E2ePumpCut, ::testing::ValuesIn(cut_cases()),
                         [](const ::testing::TestParamInfo<cut_case>& info) { return std::string(info.param.name); });

// --- damaged rows ----------------------------------------------------------------------------

class E2ePumpDamage : public e2e_test {};

TEST_F(E2ePumpDamage, DamagedRowsAndADifferentCountAreReported)
{
    const std::size_t record = row(1).size();
    struct damage_case {
        const char* name;
        // Spoils B's rows (from the first record on) or its table.
        std::function<void(bytes& rows, export_table& b)> spoil;
        // What the run reports and what B receives; position is B's first
        // record.
        std::function<std::string(std::int64_t position)> err;
        std::string b_rows;
    };
    const damage_case cases[] = {
        {"sound", [](bytes&, export_table&) {}, [](std::int64_t) { return std::string(); }, "1,2,3,4,5"},
        {"a flipped record marker", [&](bytes& rows, export_table&) { rows[record] = 0x7C; },
         [&](std::int64_t at) {
             return "Error:\nTable B: the rows stop at position " + std::to_string(at + record) +
                    ", before the end of the table's data\nError:\nTable B: 1 rows read, the export wrote 5\n";
         },
         "1"},
        // The ID's length of the second record: its values no longer end
        // where its record length says.
        {"a flipped length", [&](bytes& rows, export_table&) { ++rows[record + 4]; },
         [&](std::int64_t at) {
             return "Error:\nB, record #2: Unexpected data at position: " + std::to_string(at + 2 * record) + "\n";
         },
         "1,3,4,5"},
        // The second record loses its last byte: the next one is lost too.
        {"a cut record", [&](bytes& rows, export_table&) { rows.erase(rows.begin() + 2 * record - 1); },
         [&](std::int64_t at) {
             return "Error:\nTable B: the rows stop at position " + std::to_string(at + 2 * record) +
                    ", before the end of the table's data\nError:\nTable B: 2 rows read, the export wrote 5\n";
         },
         "1,2"},
        {"a count that differs", [](bytes&, export_table& b) { b.completed_rows = 6; },
         [](std::int64_t) { return std::string("Error:\nTable B: 5 rows read, the export wrote 6\n"); },
         "1,2,3,4,5"},
        {"more rows than the export wrote", [](bytes&, export_table& b) { b.completed_rows = 4; },
         [](std::int64_t) { return std::string("Error:\nTable B: 5 rows read, the export wrote 4\n"); },
         "1,2,3,4,5"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<export_table> tables = {plain_table("A", 3), plain_table("B", 5), plain_table("C", 4)};
        bytes rows;
        for (const bytes& r : tables[1].rows)
            rows.insert(rows.end(), r.begin(), r.end());
        tables[1].completed_rows = 5;
        c.spoil(rows, tables[1]);
        tables[1].rows = {rows};
        export_writer e;
        e.table(tables[0]);
        const export_writer::unit b = e.table(tables[1]);
        e.table(tables[2]);
        e.master(tables);
        const std::string src = write_dump("damaged.dmp", e.data());
        const std::string err = c.err(b.rows);
        const e2e::result r = run(args(src, {"--mode=0"}));
        EXPECT_EQ(r.status, err.empty() ? 0 : 1) << e2e::describe(r);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(query("SELECT string_agg(id::text, ',' ORDER BY id) FROM b"), c.b_rows);
        EXPECT_EQ(count("a"), "3");
        EXPECT_EQ(count("c"), "4");
    }
}

// A partitioned table's rows lie in one unit per partition, and the master
// table counts each partition: the rows read are held against their sum. A
// count that is NULL leaves the table's count unknown, and nothing is
// reported.
TEST_F(E2ePumpDamage, TheRowsAreHeldAgainstTheMasterTablesCounts)
{
    using ora_pump::table_data_row;
    const std::optional<std::int64_t> null;
    struct count_case {
        const char* name;
        // P's TABLE_DATA rows; P's rows lie in three units, of 2, 2 and 1.
        std::vector<table_data_row> rows;
        std::string err;
    };
    const count_case cases[] = {
        {"three partitions", {{"P1", 2}, {"P2", 2}, {"P3", 1}}, ""},
        {"three partitions whose sum differs", {{"P1", 2}, {"P2", 2}, {"P3", 2}},
         "Error:\nTable P: 5 rows read, the export wrote 6\n"},
        {"a NULL count", {{"", null}}, ""},
        {"a partition's NULL count", {{"P1", 2}, {"P2", null}, {"P3", 1}}, ""},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<export_table> tables = {plain_table("A", 3), plain_table("P", 5)};
        const export_table& p = tables[1];
        export_writer e;
        e.table_data["SCOTT.P"] = c.rows;
        e.table(tables[0]);
        for (const auto& [from, to] : {std::pair{0, 2}, std::pair{2, 4}, std::pair{4, 5}}) {
            export_table part = p;
            part.rows.assign(p.rows.begin() + from, p.rows.begin() + to);
            e.table(part);
        }
        e.master(tables);
        const std::string src = write_dump("counted.dmp", e.data());
        const e2e::result r = run(args(src, {"--mode=1"}));
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << e2e::describe(r);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(query("SELECT string_agg(id::text, ',' ORDER BY id) FROM p"), "1,2,3,4,5");
        EXPECT_EQ(count("a"), "3");
        exec("DROP TABLE IF EXISTS a, p, sys_export_schema_01");
    }
}

// --- table definitions among the master table's rows -----------------------------------

// One byte of a table's name in its TABLE_T document among the master
// table's rows, as a damaged dump was seen to hold (AEROPORTO become
// AEROPOR, U+E954 and O): no table of that name is made, the table arrives
// with its rows but without the key only that document gives, and the run
// reports it and exits 1, under the names with their owner too. The scan is
// not kept, so that the next run reports it again; the sound dump converts
// clean.
TEST_F(E2ePumpDamage, ADefinitionThatNamesAnotherTableThanItsRowIsReported)
{
    const bytes sound = export_writer::whole({plain_table("A", 3), plain_table("AEROPORTO", 90), plain_table("C", 4)});
    bytes damaged = sound;
    const bytes name = ora_pump::utf16be("<NAME>AEROPORTO</NAME>");
    auto at = std::search(damaged.begin(), damaged.end(), name.begin(), name.end());
    ASSERT_NE(at, damaged.end());
    at[2 * (6 + 7)] = 0xE9;  // the high byte of the second T
    const bytes open = ora_pump::utf16be("<?xml");
    const std::int64_t position = std::find_end(damaged.begin(), at, open.begin(), open.end()) - damaged.begin() - 4;
    const std::string report = "Error:\nThe dump file is damaged: a table definition among the export's master "
                               "table's rows (position " +
                               std::to_string(position) +
                               ") names the table SCOTT.AEROPOR\xEE\xA5\x94O, but its row names SCOTT.AEROPORTO.\n";
    for (const bool owners : {false, true}) {
        SCOPED_TRACE(owners ? "--ora_schema" : "bare names");
        const std::string prefix = owners ? "scott." : "";
        const strings made = {prefix + "a", prefix + "aeroporto", prefix + "c",
                              owners ? "sys.sys_export_schema_01" : "sys_export_schema_01"};
        std::vector<std::string> options = {"--mode=0"};
        if (owners)
            options.push_back("--ora_schema");
        const std::string stem = owners ? "damaged_owners" : "damaged";
        const std::string src = write_dump(stem + ".dmp", damaged);
        for (int again = 0; again < 2; ++again) {
            const e2e::result r = run(args(src, options));
            EXPECT_EQ(r.status, 1) << e2e::describe(r);
            EXPECT_EQ(r.err, report);
            EXPECT_EQ(tables(), made);
            EXPECT_EQ(count(quote_ident(prefix + "aeroporto")), "90");
            EXPECT_EQ(primary_keys(), (strings{prefix + "a:id", prefix + "c:id"}));
            EXPECT_FALSE(std::filesystem::exists(work.file(stem + ".vcx")));
        }
        const e2e::result r = run(args(write_dump("sound.dmp", sound), options));
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tables(), made);
        EXPECT_EQ(count(quote_ident(prefix + "aeroporto")), "90");
        EXPECT_EQ(primary_keys(), (strings{prefix + "a:id", prefix + "aeroporto:id", prefix + "c:id"}));
    }
}

// --- what the header declares -------------------------------------------------------------

// The header's length of the master table at 58, big-endian.
void declare_master_length(bytes& dump, std::uint64_t length)
{
    for (int k = 0; k < 8; ++k)
        dump[58 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (8 * (7 - k)));
}

// A master table cut inside its rows, and a file shorter than the extent
// its header declares, each tell a cut without the other; and a cut inside
// the block that holds a table's last rows keeps that table from the whole
// ones, although its rows all came before the cut.
TEST_F(E2ePumpDamage, EachKindOfCutIsToldOnItsOwn)
{
    struct extent_case {
        const char* name;
        // The master table's length the header declares, and where the
        // file is cut (-1: not cut).
        std::function<std::int64_t(const export_dump&)> declared;
        std::function<std::int64_t(const export_dump&)> cut;
        std::string err;
        strings tables;
        strings counts;
    };
    const std::string master_cut = "Error:\nSYS_EXPORT_SCHEMA_01, record #6: Can't read record. EOF reached\n";
    const extent_case cases[] = {
        // The header's extent ends where the file does: only the master
        // table's own rows tell the cut.
        {"the master table cut inside a row, the extent ending at the cut",
         [](const export_dump& d) { return d.master.rows_end - 3 - d.master.start; },
         [](const export_dump& d) { return d.master.rows_end - 3; },
         truncated(3) + master_cut,
         {"a", "b", "c", "sys_export_schema_01"},
         {"3", "5", "4", "5"}},
        // The master table's rows are all there: only the extent tells.
        {"cut after the master table's last row, before the declared end",
         [](const export_dump& d) { return d.master.end - d.master.start; },
         [](const export_dump& d) { return d.master.rows_end + 1; },
         truncated(3),
         {"a", "b", "c", "sys_export_schema_01"},
         {"3", "5", "4", "6"}},
        {"the extent up to the block's end, whole",
         [](const export_dump& d) { return d.master.end - d.master.start; },
         [](const export_dump&) { return std::int64_t(-1); },
         "",
         {"a", "b", "c", "sys_export_schema_01"},
         {"3", "5", "4", "6"}},
        // B's rows all came before the cut, but its last block did not.
        {"cut in the block of B's last rows",
         [](const export_dump& d) { return d.master.rows_end - d.master.start; },
         [](const export_dump& d) { return d.units[1].rows_end + 1; },
         truncated(1),
         {"a", "b"},
         {"3", "5"}},
    };
    for (const extent_case& c : cases) {
        SCOPED_TRACE(c.name);
        const export_dump d;
        bytes b = d.data;
        declare_master_length(b, static_cast<std::uint64_t>(c.declared(d)));
        const std::int64_t at = c.cut(d);
        if (at >= 0) {
            ASSERT_LT(at, static_cast<std::int64_t>(b.size()));
            b.resize(static_cast<std::size_t>(at));
        }
        const std::string src = write_dump("cut.dmp", b);
        const e2e::result r = run(args(src, {"--mode=1"}));
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << e2e::describe(r);
        EXPECT_EQ(r.err, c.err);
        const strings made = tables();
        EXPECT_EQ(made, c.tables);
        strings counts;
        for (const std::string& t : made) {
            counts.push_back(count(t));
            exec("DROP TABLE " + t);
        }
        EXPECT_EQ(counts, c.counts);
    }
}

}  // namespace
