// velcagent on the column defaults of classic exports: exp writes each
// default as a statement of its own after the table's CREATE TABLE line,
// and every constant one (a number or a quoted text) arrives; and on the
// text of those statements (names, defaults), which exp writes in the
// character set of the export session while its rows are in the database
// set.

#include "e2e_dumps.h"
#include "e2e_support.h"
#include "ora_dump_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using e2e::e2e_test;
using strings = std::vector<std::string>;
namespace cd = classic_dump;

class E2eClassicDefaults : public e2e_test {
protected:
    // The declared defaults of a table as "column|default", in column order.
    strings defaults(const std::string& table)
    {
        return rows("SELECT column_name, coalesce(column_default, '') FROM information_schema.columns WHERE "
                    "table_schema = 'public' AND table_name = " +
                    quote(table) + " ORDER BY ordinal_position");
    }
};

// TICKETS as a real export writes it: its first default an expression that
// is not kept, then a number, a quoted text followed by a line feed before
// its ")", and a number on a text column. Every statement's first line is
// the same "ALTER TABLE "TICKETS" MODIFY DEFAULT".
cd::table tickets()
{
    cd::table t;
    t.name = "TICKETS";
    t.columns = {cd::number("ID", "NUMBER(6, 0)", true), cd::timestamp("BOOKING_TIME"),
                 cd::number("SEATS", "NUMBER(3, 0)"), cd::varchar2("TICKET_STATUS", 10), cd::varchar2("CODE", 10)};
    t.primary_key = {"ID"};
    t.lines_after = {
        cd::modify_default("TICKETS", "ALTER TABLE \"TICKETS\" MODIFY (\"BOOKING_TIME\" DEFAULT systimestamp)"),
        cd::modify_default("TICKETS", "ALTER TABLE \"TICKETS\" MODIFY (\"SEATS\" DEFAULT 0)"),
        cd::modify_default("TICKETS", "ALTER TABLE \"TICKETS\" MODIFY (\"TICKET_STATUS\" DEFAULT 'BOOKED'\n)"),
        cd::modify_default("TICKETS", "ALTER TABLE \"TICKETS\" MODIFY (\"CODE\" DEFAULT 0    )"),
    };
    t.rows = {{cd::num("1"), cd::null(), cd::num("2"), cd::text(L"PAID"), cd::text(L"A1")}};
    return t;
}

const strings tickets_defaults = {"id|", "booking_time|", "seats|0", "ticket_status|'BOOKED'::character varying",
                                  "code|'0'::character varying"};

TEST_F(E2eClassicDefaults, EveryConstantDefaultOfATableArrives)
{
    const e2e::result r = run(args(write_dump("defaults.dmp", cd::whole_dump({tickets()})), {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(defaults("tickets"), tickets_defaults);
    // A row that leaves them out takes them.
    exec("INSERT INTO tickets (id) VALUES (2)");
    EXPECT_EQ(rows("SELECT id, seats, ticket_status, code FROM tickets ORDER BY id"),
              (strings{"1|2|PAID|A1", "2|0|BOOKED|0"}));
}

// A schema exported twice, its later sections (the defaults and keys of a
// pass over tables made earlier) repeated as well: each key is made once,
// and each default arrives.
TEST_F(E2eClassicDefaults, ASchemaExportedTwiceKeepsEachDefaultAndMakesEachKeyOnce)
{
    const cd::table t = tickets();
    cd::table without_lines = t;
    without_lines.lines_after.clear();
    without_lines.primary_key.clear();
    ora_dump_writer w;
    w.header(cd::header({}));
    for (int pass = 0; pass < 2; ++pass) {
        w.line("CONNECT SCOTT");
        cd::write_tables(w, {without_lines});
        w.line("ENDTABLE");
        w.line("TABLE \"TICKETS\"");
        w.line("ALTER TABLE \"TICKETS\" ADD  CONSTRAINT \"TICKETS_PK\" PRIMARY KEY (\"ID\") ENABLE");
        for (const std::string& line : t.lines_after)
            w.line(line);
        if (pass == 0)
            w.line("ENDTABLE");
    }
    cd::end_export(w);
    const e2e::result r = run(args(write_dump("twice.dmp", w.data()), {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(defaults("tickets"), tickets_defaults);
    EXPECT_EQ(primary_keys(), strings{"tickets:id"});
    EXPECT_EQ(count("tickets"), "1");
}

// One table whose column name and text default are not ASCII, in an export
// whose session set (the header's first bytes) is the one given and whose
// database set (after the header lines) is the one given; its row is in
// the database set. Both headers of a KO16MSWIN949 export, the database's
// set the same or AL32UTF8, and a WE8MSWIN1252 session over AL32UTF8.
TEST_F(E2eClassicDefaults, StatementsAreReadInTheSessionSetAndRowsInTheDatabaseSet)
{
    constexpr std::uint16_t ko16mswin949 = 846, we8mswin1252 = 178, al32utf8 = 873;
    struct sets_case {
        const char* name;
        std::uint16_t session, database;
        std::string column, fallback;  // in the session set: the column's name, its default
        std::string value;             // in the database set: the row's text
        const char* column_utf8;
        const char* fallback_utf8;
        const char* value_utf8;
    };
    const sets_case cases[] = {
        {"KO16MSWIN949 in both", ko16mswin949, ko16mswin949, "\xbc\xba\xba\xb0", "\xb9\xcc\xc8\xae\xc0\xce",
         "\xc7\xd0\xbb\xfd", "성별", "미확인", "학생"},
        {"KO16MSWIN949 over AL32UTF8", ko16mswin949, al32utf8, "\xbc\xba\xba\xb0", "\xb1\xe2\xc5\xb8",
         "\xed\x95\x99\xec\x83\x9d", "성별", "기타", "학생"},
        {"WE8MSWIN1252 over AL32UTF8", we8mswin1252, al32utf8, "STRA\xdf" "E", "gr\xfc\xdf" "e",
         "Z\xc3\xbcrich", "straße", "grüße", "Zürich"},
    };
    for (const sets_case& c : cases) {
        SCOPED_TRACE(c.name);
        cd::table t;
        t.name = "PEOPLE";
        cd::column text_column = cd::varchar2(c.column, 20);
        text_column.entry.text_extra[0] = static_cast<std::uint8_t>(c.database & 0xFF);
        text_column.entry.text_extra[1] = static_cast<std::uint8_t>(c.database >> 8);
        t.columns = {cd::number("ID", "NUMBER(4, 0)", true), text_column};
        t.lines_after = {cd::modify_default(
            "PEOPLE", "ALTER TABLE \"PEOPLE\" MODIFY (\"" + c.column + "\" DEFAULT '" + c.fallback + "'    )")};
        cd::cell value;
        value.null = false;
        value.in_row = cd::bytes(c.value.begin(), c.value.end());
        t.rows = {{cd::num("1"), value}};

        ora_dump_writer::header_fields h = cd::header({});
        h.pre_number = 0x030000u | c.session;
        h.six_bytes[1] = c.database;
        ora_dump_writer w;
        w.header(h);
        w.line("CONNECT SCOTT");
        cd::write_tables(w, {t});
        cd::end_export(w);

        const e2e::result r = run(args(write_dump("sets.dmp", w.data()), {"--mode=0"}));
        ASSERT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(defaults("people"),
                  (strings{"id|", std::string(c.column_utf8) + "|'" + c.fallback_utf8 + "'::character varying"}));
        EXPECT_EQ(rows("SELECT * FROM people"), strings{std::string("1|") + c.value_utf8});
        if (HasFailure())
            return;
    }
}

}  // namespace
