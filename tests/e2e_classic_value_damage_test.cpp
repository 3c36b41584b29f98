// velcagent on classic exports with one byte changed where the change would
// otherwise leave a different value behind with exit 0: an unknown character
// set in the header, a DATE or NUMBER whose bytes no export writes, a length
// that leaves a byte over inside the row or before the row's end marker, a
// size with a stray byte in the CREATE TABLE line. Each is reported and ends
// the run with 1; the same dump unchanged converts clean, and so do the
// exports that end no row with the marker.

#include "e2e_dumps.h"
#include "e2e_support.h"
#include "ora_dump_writer_generations.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::e2e_test;
using strings = std::vector<std::string>;
namespace cd = classic_dump;

// Where bytes stand in the dump; the first place they do.
std::size_t find(const cd::bytes& data, const cd::bytes& what)
{
    const auto at = std::search(data.begin(), data.end(), what.begin(), what.end());
    EXPECT_NE(at, data.end());
    return static_cast<std::size_t>(at - data.begin());
}

cd::bytes of(const std::string& text) { return cd::bytes(text.begin(), text.end()); }

struct damage_case {
    const char* name;
    // The byte that changes, found by the bytes around it and its offset
    // in them, and its new value.
    cd::bytes around;
    std::size_t offset;
    std::uint8_t value;
    // Lines of the standard error, in their order.
    strings reports;
    // Each table's rows in the database, "table:count".
    strings counts;
    // A line of the standard output, or none.
    std::string note = {};
    // The reports' POS and MARK: these offsets from the changed byte.
    std::size_t pos = 0;
    std::size_t mark = 0;
};

void PrintTo(const damage_case& c, std::ostream* out) { *out << c.name; }

const strings all_rows = {"dept:4", "emp:14", "types:3"};

// D1: DEPT (4 rows), EMP (14) and TYPES (3), an AL32UTF8 export.
std::vector<damage_case> damage_cases()
{
    return {
        // The database character set 873 (AL32UTF8) of the header becomes
        // 18537 or 811: the text of TYPES holds bytes outside ASCII.
        {"an_unknown_database_character_set",
         {0x00, 0x01, 0x03, 0x69, 0x07, 0xD0},
         2,
         0x48,
         {"Error:",
          "Table TYPES, record #3: a text holds bytes outside ASCII, read as windows-1252 since the dump's "
          "character-set id 18537 names no character set this program knows; they may not be the text exported "
          "(further such values of the table are not reported)"},
         all_rows,
         "The dump's header gives the character-set id 18537 as its database character set, which names no character "
         "set this program knows: its text is read as windows-1252.\n"},
        {"another_unknown_database_character_set",
         {0x00, 0x01, 0x03, 0x69, 0x07, 0xD0},
         3,
         0x2B,
         {"Error:",
          "Table TYPES, record #3: a text holds bytes outside ASCII, read as windows-1252 since the dump's "
          "character-set id 811 names no character set this program knows; they may not be the text exported "
          "(further such values of the table are not reported)"},
         all_rows,
         "The dump's header gives the character-set id 811 as its database character set, which names no character "
         "set this program knows: its text is read as windows-1252.\n"},
        // MARTIN's hire date 1981-09-28 with its century byte damaged.
        {"a_date_century_byte",
         {0x77, 0xB5, 0x09, 0x1C, 0x01, 0x01, 0x01},
         0,
         0xD9,
         {"Error:", "EMP, record #5: Column HIREDATE: the bytes D9 B5 09 1C 01 01 01 are no date"},
         {"dept:4", "emp:13", "types:3"}},
        // The TIMESTAMP 2022-06-02 of TYPES' first row.
        {"a_timestamp_century_byte",
         {0x78, 0x7A, 0x06, 0x02, 0x09, 0x2E, 0x29},
         0,
         0xFA,
         {"Error:", "TYPES, record #1: Column TS: the bytes FA 7A 06 02 09 2E 29 are no date"},
         {"dept:4", "emp:14", "types:2"}},
        // EMPNO 7369 (C2 4A 46) whose exponent byte reads as a negative's
        // without the terminator a negative of so few digits ends with.
        {"a_number_exponent_byte",
         {0x03, 0x00, 0xC2, 0x4A, 0x46},
         2,
         0x3B,
         {"Error:", "EMP, record #1: Column EMPNO: the bytes 3B 4A 46 are no NUMBER"},
         {"dept:4", "emp:13", "types:3"}},
        // SMITH's length 5 becomes 4: SMIT, and the H is left over before
        // JOB's length.
        {"a_text_length_one_short",
         {0x05, 0x00, 'S', 'M', 'I', 'T', 'H'},
         0,
         0x04,
         {"Error:", "EMP, record #1: Column JOB: its length does not start at position POS, where the field "
                    "before it ends: the row's fields do not line up"},
         {"dept:4", "emp:13", "types:3"},
         {},
         6},
        // The last column's length made shorter: the value's last bytes stand
        // before the row's end marker 00 00. DALLAS as DALL, in the middle of
        // the block; NEW YORK as NEW Y, the block's first row; BOSTON as
        // BOSTO, its last row, which the block's FF FF follows.
        {"the_last_columns_length_two_short",
         {0x06, 0x00, 'D', 'A', 'L', 'L', 'A', 'S'},
         0,
         0x04,
         {"Error:", "DEPT, record #2: Column LOC: its value ends at position POS, before the row's end marker 00 00 "
                    "at MARK: the row's fields do not line up"},
         {"dept:3", "emp:14", "types:3"},
         {},
         6,
         8},
        {"the_last_columns_length_in_the_blocks_first_row",
         {0x08, 0x00, 'N', 'E', 'W', ' ', 'Y', 'O', 'R', 'K'},
         0,
         0x05,
         {"Error:", "DEPT, record #1: Column LOC: its value ends at position POS, before the row's end marker 00 00 "
                    "at MARK: the row's fields do not line up"},
         {"dept:3", "emp:14", "types:3"},
         {},
         7,
         10},
        {"the_last_columns_length_in_the_blocks_last_row",
         {0x06, 0x00, 'B', 'O', 'S', 'T', 'O', 'N', 0x00, 0x00, 0xFF, 0xFF},
         0,
         0x05,
         {"Error:", "DEPT, record #4: Column LOC: its value ends at position POS, before the row's end marker 00 00 "
                    "at MARK: the row's fields do not line up"},
         {"dept:3", "emp:14", "types:3"},
         {},
         7,
         8},
        // DNAME's size 14 whose last digit is damaged.
        {"a_size_with_a_stray_byte",
         of("\"DNAME\" VARCHAR2(14)"),
         18,
         0x9E,
         {"Error:", "DEPT: Cannot parse table decription, [TABLE] DEPT:  \"DNAME\" VARCHAR2(1\xEF\xBF\xBD)"},
         {"emp:14", "types:3"}},
    };
}

class E2eClassicValueDamage : public e2e_test, public ::testing::WithParamInterface<damage_case> {};

TEST_P(E2eClassicValueDamage, IsReportedAndEndsWith1)
{
    const damage_case& c = GetParam();
    cd::bytes data = e2e_dumps::d1();
    const std::size_t at = find(data, c.around) + c.offset;
    ASSERT_LT(at, data.size());
    data[at] = c.value;
    const e2e::result r = run(args(write_dump("damaged.dmp", data), {"--mode=0"}));
    EXPECT_EQ(r.status, 1) << e2e::describe(r);
    std::string expected;
    for (const std::string& line : c.reports)
        expected += line + "\n";
    for (const auto& [word, offset] : {std::pair{"POS", c.pos}, std::pair{"MARK", c.mark}}) {
        const std::size_t found = expected.find(word);
        if (found != std::string::npos)
            expected.replace(found, std::string(word).size(), std::to_string(at + offset));
    }
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out.find("character-set id") != std::string::npos, !c.note.empty()) << r.out;
    if (!c.note.empty()) {
        EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
    }
    EXPECT_EQ(counts(), c.counts);
}

INSTANTIATE_TEST_SUITE_P(bytes, E2eClassicValueDamage, ::testing::ValuesIn(damage_cases()),
                         [](const ::testing::TestParamInfo<damage_case>& info) {
                             return std::string(info.param.name);
                         });

// The dump the cases damage, and each of its forms whole: exit 0, no word.
using E2eClassicValueSound = e2e_test;

TEST_F(E2eClassicValueSound, TheUndamagedDumpConvertsClean)
{
    const e2e::result r = run(args(write_dump("sound.dmp", e2e_dumps::d1()), {"--mode=0"}));
    EXPECT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count("dept"), "4");
    EXPECT_EQ(count("emp"), "14");
    EXPECT_EQ(count("types"), "3");
    EXPECT_EQ(rows("SELECT ename, job, hiredate FROM emp WHERE empno IN (7369, 7654) ORDER BY empno"),
              (strings{"SMITH|CLERK|1980-12-17 00:00:00", "MARTIN|SALESMAN|1981-09-28 00:00:00"}));
    EXPECT_EQ(rows("SELECT v FROM types WHERE v LIKE 'Z%'"), (strings{"Zürich"}));
}

// The small dump of each generation, with 00 00 after its rows and without
// it where the generation's descriptions let the rows go without (a skip
// flag other than 0: the next row, or the block's FF FF, follows the values
// directly). Both are sound: every row arrives as written, without a report.
TEST_F(E2eClassicValueSound, EveryGenerationConvertsCleanWithAndWithoutTheRowsEndMarker)
{
    for (const ora_rows::generation& g : ora_rows::generations) {
        for (const bool markers : {true, false}) {
            SCOPED_TRACE(std::string(g.name) + (markers ? " with" : " without") + " the marker");
            // Its key holds values beyond NUMBER(10, 2).
            const cd::bytes data = ora_rows::dump_of(g, markers);
            std::string text(data.begin(), data.end());
            text.replace(text.find("NUMBER(10, 2)"), 13, "NUMBER");
            const e2e::result r = run(args(write_dump("sound.dmp", of(text)), {"--mode=0"}));
            EXPECT_EQ(r.status, 0) << e2e::describe(r);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(counts(), (strings{"t:3", "u:2"}));
            EXPECT_EQ(rows("SELECT id, name FROM u ORDER BY id"), (strings{"1|u", "2|u"}));
            EXPECT_EQ(rows("SELECT s FROM t WHERE s IS NOT NULL"), (strings{"Grüße", "Grüße"}));
        }
    }
}

}  // namespace
