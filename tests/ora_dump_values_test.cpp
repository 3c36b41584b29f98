// The value decoders: NUMBER, DATE, TIMESTAMP, the IEEE types, text in the
// dump's character sets, and the chunked and LOB layouts. Each decoder is
// pinned against literal bytes, and the writer's encoders against the same
// bytes.
#include "ora_dump_reader.h"
#include "ora_dump_reader_th.h"
#include "ora_dump_reader_th_10.h"
#include "ora_dump_reader_th_7.h"
#include "ora_dump_reader_th_8.h"
#include "ora_dump_reader_th_9.h"
#include "ora_dump_stream.h"
#include "ora_dump_writer_rows.h"
#include "t_orcale_ftd.h"
#include "tk_string.h"
#include "tk_unicode.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <limits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using ora_rows::bytes;
using ora_rows::hex;
using T = t_orcale_ftd;

// Three bytes before the value, so that positions in messages are not 0.
constexpr std::int64_t value_at = 3;

// Builds a stream whose value starts at offset value_at rather than 0. For the value C1 02 the
// buffer is EE EE EE C1 02 and the stream is left at 3, so a decoder that reports its start
// position reports 3, as the error checks below expect.
std::unique_ptr<ora_dump_stream> stream_of(const bytes& value)
{
    // The filler bytes lie before the seek position and are never part of the value; they only
    // shift the value's offset.
    bytes all(value_at, 0xEE);
    all.insert(all.end(), value.begin(), value.end());
    auto s = std::make_unique<ora_dump_stream>(std::make_unique<ora_dump_memory_source>(all));
    // Without this seek the decoders would begin on the filler and every case would read the wrong
    // bytes.
    s->seek(value_at);
    return s;
}

// The result of one decode: the value, the message and level of any tk_exception, and how far the
// stream moved. Tests compare consumed with the value's byte count to check that the next column
// would still be read from the right place.
struct outcome {
    ole_variant value;
    std::optional<std::string> error;
    // Stays -1 when nothing was thrown, so a test that expects level 0 cannot pass on a decode
    // that did not fail.
    int level = -1;
    std::int64_t consumed = 0;
};

// Runs a decode on a fresh stream over the bytes and catches only tk_exception. Any other
// exception leaves the test, so it shows up as a test failure rather than as an outcome.
template <typename Decode>
outcome run(const bytes& b, Decode&& decode)
{
    auto s = stream_of(b);
    outcome o;
    try {
        decode(o.value, *s);
    } catch (const tk_exception& e) {
        o.error = e.what();
        o.level = e.level;
    }
    // Measured after the catch, so consumed is known for failed decodes too; several tables rely
    // on a failed value still moving past its bytes.
    o.consumed = s->tell() - value_at;
    return o;
}

// Decodes through the general dispatcher with the value's full size as its length. That length is
// narrowed to 16 bits, which every value passed through here fits.
outcome ole_value(ora_dump_reader_th& th, VARTYPE vt, int ora_type, const bytes& b)
{
    return run(b, [&](ole_variant& v, ora_dump_stream& s) {
        // The length comes from the bytes given, so each case decodes exactly its own bytes and
        // nothing beyond them.
        th.get_ole_value(v, vt, ora_type, s, static_cast<std::uint16_t>(b.size()));
    });
}

// Parses the table's decimal text to the nearest double. If parsing fails, d keeps its 0.
double parse_double(const std::string& text)
{
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

// A fresh fixture, and with it a fresh generation-10 decoder, is made for each test. Dump settings
// set with set_dump_info in one test therefore never reach another.
class OraDumpValues : public ::testing::Test {
protected:
    ora_dump_reader_th_10 th;
};

// ---------------------------------------------------------------------------
// NUMBER

struct number_case {
    const char* hex;
    VARTYPE vt;
    const char* expected;  // decimal text, or the message 15 when null
    // When true, the writer's ora_rows::number of the expected text must give exactly these bytes.
    // It is false for bytes the writer would not produce and for failing cases.
    bool writer_pins = true;
    const char* error = nullptr;  // another message than 15, when expected is null
};

// Each row gives the bytes, the column type asked for, and either the expected value or a failure.
// Failing rows without error text expect the fixed message with position 3. Rows with error text
// match only its start, so a long value's message need only name its first bytes.
const number_case number_cases[] = {
    {"80", VT_DECIMAL, "0"},
    {"C1 02", VT_DECIMAL, "1"},
    {"C1 0D 23", VT_DECIMAL, "12.34"},
    {"C2 02 18", VT_DECIMAL, "123"},
    {"C0 33", VT_DECIMAL, "0.5"},
    {"3E 60 66", VT_DECIMAL, "-5"},
    {"3D 5B 66", VT_DECIMAL, "-1000"},
    {"40 5B 66", VT_DECIMAL, "-0.001"},
    {"C3 02 18 2E", VT_I4, "12345"},
    {"C9 0D 23 39 4F 5B 0D 23 39 4F", VT_I8, "123456789012345678"},
    {"36 59 43 2D 17 0B 59 43 2D 17 66", VT_I8, "-123456789012345678"},
    {"CA 02 18 2E 44 5A 02 18 2E 44 5A", VT_DECIMAL, "1234567890123456789"},
    {"36 64 4E 38 22 0C 64 4E 38 22 0C 66", VT_DECIMAL, "-12345678901234567.89"},
    {"D4 0D 23 39 4F 5B 0D 23 39 4F 5B 0D 23 39 4F 5B 0D 23 39 4F 5B", VT_DECIMAL,
     "1234567890123456789012345678901234567890"},
    // 21 bytes, no trailing 66: the sign comes from byte 0.
    {"2B 59 43 2D 17 0B 59 43 2D 17 0B 59 43 2D 17 0B 59 43 2D 17 0B", VT_DECIMAL,
     "-1234567890123456789012345678901234567890"},
    {"D3 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64", VT_DECIMAL,
     "99999999999999999999999999999999999999"},
    {"80 02", VT_DECIMAL, "1e-130"},
    {"7F 64 66", VT_DECIMAL, "-1e-130"},
    {"FF 64", VT_DECIMAL, "9.9e125"},
    {"00 02 66", VT_DECIMAL, "-9.9e125"},
    {"C0 4A 62 09", VT_R8, "0.739708"},
    {"C1 04 39 4F 5B", VT_R8, "3.56789"},
    {"BC 04 1F", VT_R8, "3.3e-10"},
    {"3E 64 4E 66", VT_R8, "-1.23"},
    // A fraction in a column of an integer type (its declaration damaged)
    // is refused, never rounded.
    {"C1 03 33", VT_I8, nullptr, false, "The value 2.5 has digits"},
    {"3E 63 33 66", VT_I8, nullptr, false, "The value -2.5 has digits"},
    {"C1 03 33", VT_I4, nullptr, false, "The value 2.5 has digits"},
    {"C1 04 33", VT_I2, nullptr, false, "The value 3.5 has digits"},
    {"C0 02", VT_I4, nullptr, false, "The value 0.01 has digits"},
    {"C2 02 01", VT_I8, "100", false},
    {"C3 02 18 2E", VT_I1, nullptr, false},
    {"C2 02 1D", VT_I1, nullptr, false},  // 128
    {"3D 64 49 66", VT_I1, "-128"},
    // Digits outside 1 to 100 (positive) or 2 to 101 (negative), and a
    // negative of fewer than 20 digits without its terminator 66: no
    // number (1700, 24 and 121 with their first byte damaged).
    {"C1 65", VT_DECIMAL, nullptr, false, "the bytes C1 65 are no NUMBER"},
    {"00", VT_DECIMAL, nullptr, false, "the bytes 00 are no NUMBER"},
    {"FF 65", VT_DECIMAL, nullptr, false, "the bytes FF 65 are no NUMBER"},
    {"C1 00", VT_DECIMAL, nullptr, false, "the bytes C1 00 are no NUMBER"},
    {"3E 01 66", VT_DECIMAL, nullptr, false, "the bytes 3E 01 66 are no NUMBER"},
    {"3B 12", VT_I4, nullptr, false, "the bytes 3B 12 are no NUMBER"},
    {"7B 19", VT_DECIMAL, nullptr, false, "the bytes 7B 19 are no NUMBER"},
    {"32 02 16", VT_R8, nullptr, false, "the bytes 32 02 16 are no NUMBER"},
    {"3E 60", VT_DECIMAL, nullptr, false, "the bytes 3E 60 are no NUMBER"},
    {"2B 59 43 2D 17 0B 59 43 2D 17 0B 59 43 2D 17 0B 59 43 2D 17", VT_DECIMAL, nullptr, false,
     "the bytes 2B 59 43"},
    {"C2 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02", VT_DECIMAL, nullptr, false},
    // Beyond int64.
    {"CA 0B", VT_I8, nullptr, false},
};

// Every case decodes through ole_value, and every case, failing or not, must consume exactly its
// bytes. A value is checked through the accessor of its column type. Where writer_pins holds, the
// writer's encoder must reproduce the same bytes.
TEST_F(OraDumpValues, NumberTable)
{
    for (const number_case& c : number_cases) {
        SCOPED_TRACE(c.hex);
        const bytes b = hex(c.hex);
        // VT_R8 cases are decoded as ora_float and every other type as ora_number, so the table
        // tests both routes into the number decoder.
        outcome o = ole_value(th, c.vt, c.vt == VT_R8 ? T::ora_float : T::ora_number, b);
        // Checked before the error branch, so a refused number must still leave the stream past
        // it.
        EXPECT_EQ(o.consumed, static_cast<std::int64_t>(b.size()));
        if (!c.expected) {
            ASSERT_TRUE(o.error.has_value());
            if (c.error) {
                // rfind at position 0 is a prefix test. For example, the 20-byte negative without
                // its terminator only has to start with "the bytes 2B 59 43".
                EXPECT_EQ(o.error->rfind(c.error, 0), 0u) << *o.error;
            } else {
                // Position 3 is value_at, the first byte of the value, not the byte where decoding
                // stopped.
                EXPECT_EQ(*o.error, "Unexpected data at position: 3");
            }
            // All refused numbers are level 0, the level of a failure the user may continue past.
            EXPECT_EQ(o.level, 0);
            continue;
        }
        ASSERT_FALSE(o.error.has_value()) << *o.error;
        // The decoder must honour the column type asked for, not choose one from the value. For
        // example, 100 read for an I8 column comes back as VT_I8.
        ASSERT_EQ(o.value.get_vt(), c.vt);
        switch (c.vt) {
        case VT_DECIMAL: {
            ole_decimal expected;
            // The expected text is parsed into an ole_decimal, so the comparison is exact decimal
            // equality rather than a comparison of printed text.
            ASSERT_EQ(ole_decimal::parse(c.expected, expected), ole_number_status::ok);
            EXPECT_EQ(o.value.get_decimal(), expected) << o.value.get_decimal().to_string();
            break;
        }
        case VT_R8:
            // An exact comparison: the decoded double must equal the nearest double to the table's
            // text, e.g. 3.3e-10, not merely lie close to it.
            EXPECT_EQ(o.value.get_r8(), parse_double(c.expected));
            break;
        case VT_I8:
            // Integer columns are compared as decimal text, so "-123456789012345678" pins the sign
            // and every digit.
            EXPECT_EQ(std::to_string(o.value.get_int64()), c.expected);
            break;
        case VT_I4:
            EXPECT_EQ(std::to_string(o.value.get_i4()), c.expected);
            break;
        case VT_I2:
            EXPECT_EQ(std::to_string(o.value.get_i2()), c.expected);
            break;
        case VT_I1:
            EXPECT_EQ(std::to_string(o.value.get_i1()), c.expected);
            break;
        // The table holds no other column types, so reaching here means a row was added without a
        // matching check.
        default:
            FAIL();
        }
        if (c.writer_pins) {
            // Pins the writer's encoder against the same bytes the reader decoded, so both sides
            // use one encoding.
            EXPECT_EQ(ora_rows::number(c.expected), b);
        }
    }
}

// Decimals must print in full positional form. -12345678901234567.89 keeps its two decimal places.
// 80 02, which the table reads as 1e-130, prints as "0." followed by 129 zeros and a 1, the 1
// standing in the 130th decimal place.
TEST_F(OraDumpValues, DecimalsPrintExactly)
{
    outcome o = ole_value(th, VT_DECIMAL, T::ora_number, hex("36 64 4E 38 22 0C 64 4E 38 22 0C 66"));
    EXPECT_EQ(o.value.get_decimal().to_string(), "-12345678901234567.89");
    o = ole_value(th, VT_DECIMAL, T::ora_number, hex("80 02"));
    EXPECT_EQ(o.value.get_decimal().to_string(), "0." + std::string(129, '0') + "1");
}

// A zero-length NUMBER is an empty value rather than zero or an error, even though VT_DECIMAL was
// asked for.
TEST_F(OraDumpValues, EmptyNumberIsEmpty)
{
    outcome o = ole_value(th, VT_DECIMAL, T::ora_number, {});
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.value.get_vt(), VT_EMPTY);
}

// ---------------------------------------------------------------------------
// DATE and TIMESTAMP

// The year of a date case that expects a date error, or bytes that no
// export writes, reported as such.
constexpr int date_error = 0;
// Chosen far outside every year the table expects (from -4712 to 9999), so it cannot be mistaken
// for an expected year. date_error's 0 is no year either, since the table refuses year 0.
constexpr int no_date = -99999;

// f holds the expected fields, or a sentinel in f[0] when the bytes must be refused.
struct date_case {
    const char* hex;
    int ora_type;
    // y, m, d, h, mi, s, us; a year before year 1 is negative (-1 is 1 BC)
    int f[7];
};

// Rows have 7 bytes for a DATE. A TIMESTAMP has 7, 11 or 13 bytes: with no fraction, with its
// fraction, or with two bytes more. Other lengths, such as an 8-byte DATE or a 5- or 3-byte
// TIMESTAMP, are a date error. Rows marked no_date are bytes the table's comments call unwritten
// by any export and are reported with their bytes instead.
const date_case date_cases[] = {
    {"77 76 01 01 01 01 01", T::ora_date, {1918, 1, 1, 0, 0, 0, 0}},
    {"77 C7 0C 1F 18 3C 3C", T::ora_date, {1999, 12, 31, 23, 59, 59, 0}},
    {"78 76 01 01 01 01 01", T::ora_date, {2018, 1, 1, 0, 0, 0, 0}},
    {"78 7A 01 01 02 29 0C", T::ora_date, {2022, 1, 1, 1, 40, 11, 0}},
    {"64 65 01 01 01 01 01", T::ora_date, {1, 1, 1, 0, 0, 0, 0}},
    {"78 78 02 1D 01 01 01", T::ora_date, {2020, 2, 29, 0, 0, 0, 0}},
    {"77 64 02 1D 01 01 01", T::ora_date, {date_error}},
    {"78 78 02 1E 01 01 01", T::ora_date, {date_error}},
    {"78 78 00 01 01 01 01", T::ora_date, {date_error}},
    {"78 78 0D 01 01 01 01", T::ora_date, {date_error}},
    {"78 78 01 00 01 01 01", T::ora_date, {date_error}},
    {"78 78 01 01 19 01 01", T::ora_date, {date_error}},
    {"78 78 01 01 01 3D 01", T::ora_date, {date_error}},
    // A zero hour byte counts as hour 0.
    {"78 78 01 01 00 01 01", T::ora_date, {2020, 1, 1, 0, 0, 0, 0}},
    // Before year 1 the century and the year are 100 minus their amount.
    {"35 58 01 01 01 01 01", T::ora_date, {-4712, 1, 1, 0, 0, 0, 0}},
    {"64 38 03 0F 0D 1F 01", T::ora_date, {-44, 3, 15, 12, 30, 0, 0}},
    {"64 63 0C 1F 18 3C 3C", T::ora_date, {-1, 12, 31, 23, 59, 59, 0}},
    {"63 64 01 01 01 01 01", T::ora_date, {-100, 1, 1, 0, 0, 0, 0}},
    {"63 4D 07 04 01 01 01", T::ora_date, {-123, 7, 4, 0, 0, 0, 0}},
    // Leap years by the proleptic Gregorian calendar: 1 BC and 5 BC are, 101
    // BC is not.
    {"64 63 02 1D 01 01 01", T::ora_date, {-1, 2, 29, 0, 0, 0, 0}},
    {"64 5F 02 1D 01 01 01", T::ora_date, {-5, 2, 29, 0, 0, 0, 0}},
    {"63 63 02 1D 01 01 01", T::ora_date, {date_error}},
    // No year 0; nothing before 4712 BC; a century and a year of different
    // eras are no year.
    {"64 64 01 01 01 01 01", T::ora_date, {date_error}},
    {"35 57 01 01 01 01 01", T::ora_date, {date_error}},
    {"01 01 01 01 01 01 01", T::ora_date, {date_error}},
    {"78 32 01 01 01 01 01", T::ora_date, {date_error}},
    {"32 78 01 01 01 01 01", T::ora_date, {date_error}},
    // No year after 9999, no year of a century beyond 0 to 99: a damaged
    // century or year byte (1981 with 77 turned D9, 2018 with 78 turned FA).
    {"C8 64 01 01 01 01 01", T::ora_date, {no_date}},
    {"FF FF 01 01 01 01 01", T::ora_date, {no_date}},
    {"D9 B5 09 1C 01 01 01", T::ora_date, {no_date}},
    {"FA 76 01 01 01 01 01", T::ora_date, {no_date}},
    {"77 C8 01 01 01 01 01", T::ora_date, {no_date}},
    {"63 00 01 01 01 01 01", T::ora_date, {no_date}},
    {"FA 7A 06 02 09 2E 29 14 AD 5D 90", T::ora_timestamp, {no_date}},
    {"C7 C7 0C 1F 18 3C 3C", T::ora_date, {9999, 12, 31, 23, 59, 59, 0}},
    {"77 C7 0C 1F 18 3C 3C", T::ora_date, {1999, 12, 31, 23, 59, 59, 0}},
    {"64 01 0C 1F 18 3C 3C", T::ora_date, {-99, 12, 31, 23, 59, 59, 0}},
    {"36 01 01 01 01 01 01", T::ora_date, {-4699, 1, 1, 0, 0, 0, 0}},
    {"78 78 01 01 01 01 01 01", T::ora_date, {date_error}},
    {"78 7A 06 02 09 2E 29 14 AD 5D 90", T::ora_timestamp, {2022, 6, 2, 8, 45, 40, 346906}},
    {"78 7A 06 02 09 2E 29 3B 9A C9 FF", T::ora_timestamp, {2022, 6, 2, 8, 45, 40, 999999}},
    {"78 7A 06 02 09 2E 29 3B 9A CA 00", T::ora_timestamp, {date_error}},
    {"64 38 03 0F 0D 1F 01 1D CD 65 00", T::ora_timestamp, {-44, 3, 15, 12, 30, 0, 500000}},
    {"35 58 01 01 01 01 01", T::ora_timestamp, {-4712, 1, 1, 0, 0, 0, 0}},
    {"64 63 0C 1F 18 3C 3C 00 00 00 00 14 3C", T::ora_timestamp, {-1, 12, 31, 23, 59, 59, 0}},
    {"78 7A 06 02 09 2E 29 14 AD 5D 90 14 3C", T::ora_timestamp, {2022, 6, 2, 8, 45, 40, 346906}},
    {"78 7A 06 02 09 2E 29", T::ora_timestamp, {2022, 6, 2, 8, 45, 40, 0}},
    {"78 7A 06 02 09", T::ora_timestamp, {date_error}},
    {"78 7A 06", T::ora_timestamp, {date_error}},
};

// Every case must consume all its bytes, whether the date decodes, is refused as a date error, or
// is reported as no date. Decoded dates are compared field by field, down to the microsecond.
TEST_F(OraDumpValues, DateTable)
{
    for (const date_case& c : date_cases) {
        SCOPED_TRACE(c.hex);
        const bytes b = hex(c.hex);
        outcome o = ole_value(th, VT_DATE, c.ora_type, b);
        // Consumed whatever the outcome, so the next column still reads.
        EXPECT_EQ(o.consumed, static_cast<std::int64_t>(b.size()));
        if (c.f[0] == date_error) {
            ASSERT_TRUE(o.error.has_value());
            // The same fixed text for every impossible calendar value, such as 29 February in a
            // common year or month 13.
            EXPECT_EQ(*o.error, "Can't read record. Date error.");
            EXPECT_EQ(o.level, 0);
            continue;
        }
        if (c.f[0] == no_date) {
            ASSERT_TRUE(o.error.has_value());
            // The message names at most the first 20 characters of the hex text, i.e. seven bytes:
            // 7 × 3 characters less the final space. An 11-byte timestamp such as FA 7A 06 02 09
            // 2E 29 14 AD 5D 90 is reported as "FA 7A 06 02 09 2E 29".
            EXPECT_EQ(*o.error, "the bytes " + std::string(c.hex).substr(0, 20) + " are no date");
            EXPECT_EQ(o.level, 0);
            continue;
        }
        ASSERT_FALSE(o.error.has_value()) << *o.error;
        ASSERT_EQ(o.value.get_vt(), VT_DATE);
        // Read only after the type check above, so get_time is never asked of a non-date value.
        const t_systemtime& t = o.value.get_time();
        EXPECT_EQ(t.year, c.f[0]);
        EXPECT_EQ(t.month, c.f[1]);
        EXPECT_EQ(t.day, c.f[2]);
        EXPECT_EQ(t.hour, c.f[3]);
        EXPECT_EQ(t.minute, c.f[4]);
        EXPECT_EQ(t.second, c.f[5]);
        // Microseconds: the 11-byte timestamps give 346906 here, while the writer below takes the
        // same fraction in nanoseconds, 346906000.
        EXPECT_EQ(t.microsecond, c.f[6]);
    }
}

// The writer's dates must equal the reader's table rows. timestamp's eighth argument is the total
// length: 7 leaves the fraction out even though the seconds are given, and 13 gives 13 bytes, the
// size of the table's longest timestamp rows.
TEST_F(OraDumpValues, WriterDatesMatchTheTable)
{
    EXPECT_EQ(ora_rows::date(1918, 1, 1), hex("77 76 01 01 01 01 01"));
    EXPECT_EQ(ora_rows::date(1999, 12, 31, 23, 59, 59), hex("77 C7 0C 1F 18 3C 3C"));
    EXPECT_EQ(ora_rows::date(2022, 1, 1, 1, 40, 11), hex("78 7A 01 01 02 29 0C"));
    EXPECT_EQ(ora_rows::date(1, 1, 1), hex("64 65 01 01 01 01 01"));
    EXPECT_EQ(ora_rows::date(-1, 12, 31, 23, 59, 59), hex("64 63 0C 1F 18 3C 3C"));
    EXPECT_EQ(ora_rows::date(-44, 3, 15, 12, 30), hex("64 38 03 0F 0D 1F 01"));
    EXPECT_EQ(ora_rows::date(-4712, 1, 1), hex("35 58 01 01 01 01 01"));
    EXPECT_EQ(ora_rows::timestamp(2022, 6, 2, 8, 45, 40, 346906000), hex("78 7A 06 02 09 2E 29 14 AD 5D 90"));
    EXPECT_EQ(ora_rows::timestamp(2022, 6, 2, 8, 45, 40, 0, 7), hex("78 7A 06 02 09 2E 29"));
    EXPECT_EQ(ora_rows::timestamp(2022, 6, 2, 8, 45, 40, 346906000, 13).size(), 13u);
}

// A refused 5-byte timestamp must still be skipped whole. Only then do the following bytes C1 02
// decode as the NUMBER 1 rather than starting inside the date.
TEST_F(OraDumpValues, DateOfWrongLengthLeavesNextValueReadable)
{
    bytes b = hex("78 7A 06 02 09");
    bytes next = hex("C1 02");
    b.insert(b.end(), next.begin(), next.end());
    auto s = stream_of(b);
    ole_variant v;
    // Length 5 is no timestamp length, so this throws; the throw must come after the 5 bytes are
    // read.
    EXPECT_THROW(th.get_timestamp_value(v, *s, 5), tk_exception);
    th.get_floating_value(v, *s, 2);
    EXPECT_EQ(v.get_decimal(), ole_decimal::from_int64(1));
}

// ---------------------------------------------------------------------------
// BINARY_FLOAT and BINARY_DOUBLE

TEST_F(OraDumpValues, IeeeTables)
{
    // Each float row is checked by value and by sign bit, since -0.0f == 0.0f under == and only
    // signbit separates them. The writer must give the same four bytes back.
    const float inf = std::numeric_limits<float>::infinity();
    struct fcase {
        const char* hex;
        float value;
        bool negative;
    } floats[] = {
        {"BF 80 00 00", 1.0f, false}, {"40 7F FF FF", -1.0f, true}, {"80 00 00 00", 0.0f, false},
        {"7F FF FF FF", -0.0f, true}, {"FF 80 00 00", inf, false},  {"00 7F FF FF", -inf, true},
    };
    for (const fcase& c : floats) {
        SCOPED_TRACE(c.hex);
        outcome o = ole_value(th, VT_R4, T::ora_binary_float, hex(c.hex));
        ASSERT_FALSE(o.error);
        ASSERT_EQ(o.value.get_vt(), VT_R4);
        EXPECT_EQ(o.value.get_r4(), c.value);
        EXPECT_EQ(std::signbit(o.value.get_r4()), c.negative);
        EXPECT_EQ(ora_rows::binary_float(c.value), hex(c.hex));
    }
    // NaN is checked with isnan because a NaN never compares equal, not even to itself.
    outcome nan = ole_value(th, VT_R4, T::ora_binary_float, hex("FF C0 00 00"));
    EXPECT_TRUE(std::isnan(nan.value.get_r4()));

    const double dinf = std::numeric_limits<double>::infinity();
    struct dcase {
        const char* hex;
        double value;
    } doubles[] = {
        {"BF F0 00 00 00 00 00 00", 1.0},
        {"40 0F FF FF FF FF FF FF", -1.0},
        {"FF F0 00 00 00 00 00 00", dinf},
    };
    for (const dcase& c : doubles) {
        SCOPED_TRACE(c.hex);
        outcome o = ole_value(th, VT_R8, T::ora_binary_double, hex(c.hex));
        ASSERT_FALSE(o.error);
        EXPECT_EQ(o.value.get_r8(), c.value);
        EXPECT_EQ(ora_rows::binary_double(c.value), hex(c.hex));
    }
    outcome dnan = ole_value(th, VT_R8, T::ora_binary_double, hex("FF F8 00 00 00 00 00 00"));
    EXPECT_TRUE(std::isnan(dnan.value.get_r8()));
    // Only the length is pinned for 0.1; no expected bytes are given for it.
    EXPECT_EQ(ora_rows::binary_double(0.1).size(), 8u);

    // A BINARY_FLOAT of three bytes is refused at the value's start, position 3, yet all three
    // bytes are consumed.
    outcome wrong = ole_value(th, VT_R4, T::ora_binary_float, hex("BF 80 00"));
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(*wrong.error, "Unexpected data at position: 3");
    EXPECT_EQ(wrong.consumed, 3);
}

// ---------------------------------------------------------------------------
// Text

TEST_F(OraDumpValues, InRowTextUsesTheDumpsSets)
{
    // With class 0 the database set reads through dump_code_page, here 1251. With national class
    // 2, NVARCHAR2 reads big-endian UTF-16, as the utf16be bytes show.
    dump_info info;
    info.charset_class = 0;
    info.dump_code_page = 1251;
    info.ncharset_class = 2;
    th.set_dump_info(info);
    outcome o = ole_value(th, VT_BSTR, T::ora_varchar2, ora_rows::text(L"Привет", 1251));
    EXPECT_EQ(o.value.get_bstr(), L"Привет");
    o = ole_value(th, VT_BSTR, T::ora_nvarchar2, ora_rows::utf16be(L"Привет"));
    EXPECT_EQ(o.value.get_bstr(), L"Привет");
    // With class 1 the database set's text reads as UTF-8: bytes written through code page 65001
    // come back unchanged.
    info.charset_class = 1;
    th.set_dump_info(info);
    o = ole_value(th, VT_BSTR, T::ora_char, ora_rows::text(L"Grüße", 65001));
    EXPECT_EQ(o.value.get_bstr(), L"Grüße");
}

// Text of a set whose header id the reader does not know reads as
// windows-1252; a value with a byte outside ASCII before its first NUL is
// kept for the table's report, with the id. Known sets, ASCII text, the
// other set's text and an id a LONG column names itself are not.
TEST_F(OraDumpValues, TextUnderAnUnknownSetIsKept)
{
    // Each case sets the dump's unknown database and national set ids and decodes one value.
    // take_unknown_set_text must then give the id expected, or 0, and a second call must give 0,
    // so taking the id also clears it.
    struct text_case {
        const char* name;
        unsigned database, national;
        int ora_type;  // LONG: get_long_value with the charset id below
        unsigned long_charset;
        bytes value;
        unsigned expected;
    };
    const text_case cases[] = {
        {"VARCHAR2 outside ASCII", 18537, 0, T::ora_varchar2, 0, ora_rows::text(L"Grüße", 1252), 18537},
        {"CHAR outside ASCII", 811, 0, T::ora_char, 0, hex("EB 8C 80"), 811},
        // The lowest byte outside ASCII (windows-1252's euro sign) alone.
        {"VARCHAR2 whose only byte outside ASCII is 80", 18537, 0, T::ora_varchar2, 0, hex("41 80 42"), 18537},
        {"VARCHAR2 of ASCII", 18537, 0, T::ora_varchar2, 0, ora_rows::text(L"plain", 1252), 0},
        {"outside ASCII after a NUL only", 18537, 0, T::ora_varchar2, 0, hex("41 00 FC"), 0},
        {"VARCHAR2 of a known set", 0, 0, T::ora_varchar2, 0, ora_rows::text(L"Grüße", 1252), 0},
        {"NVARCHAR2 under an unknown national set", 0, 2001, T::ora_nvarchar2, 0, hex("C3 A9"), 2001},
        {"NVARCHAR2 under an unknown database set", 18537, 0, T::ora_nvarchar2, 0, hex("C3 A9"), 0},
        {"LONG of the database set", 18537, 0, T::ora_long, 0, hex("41 E9"), 18537},
        {"LONG of its own set", 18537, 0, T::ora_long, 178, hex("41 E9"), 0},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        dump_info info;
        info.unknown_charset = c.database;
        info.unknown_ncharset = c.national;
        info.ncharset_class = 0;
        th.set_dump_info(info);
        // LONG goes through get_long_value with its own charset id; every other type goes through
        // the dispatcher.
        outcome o = c.ora_type == T::ora_long ? run(c.value,
                                                    [&](ole_variant& v, ora_dump_stream& s) {
                                                        th.get_long_value(v, s,
                                                                          static_cast<std::uint16_t>(c.value.size()),
                                                                          c.long_charset);
                                                    })
                                              : ole_value(th, VT_BSTR, c.ora_type, c.value);
        ASSERT_FALSE(o.error) << *o.error;
        EXPECT_EQ(th.take_unknown_set_text(), c.expected);
        // Proves the id is taken once, not kept for the next value.
        EXPECT_EQ(th.take_unknown_set_text(), 0u);
    }
}

TEST_F(OraDumpValues, LongTextByCharset)
{
    // Decodes a LONG of the given bytes under a charset id, the length being the bytes' count.
    auto long_value = [&](const bytes& b, unsigned charset) {
        return run(b, [&](ole_variant& v, ora_dump_stream& s) {
            th.get_long_value(v, s, static_cast<std::uint16_t>(b.size()), charset);
        });
    };
    // Under 2000 the bytes read as big-endian two-byte units: 00 41 00 42 gives "AB".
    EXPECT_EQ(long_value(hex("00 41 00 42"), 2000).value.get_bstr(), L"AB");
    // A trailing odd byte is dropped, never read past.
    outcome odd = long_value(hex("00 41 00"), 2000);
    EXPECT_EQ(odd.value.get_bstr(), L"A");
    EXPECT_EQ(odd.consumed, 3);
    // Under 873 a surrogate pair, D8 3D DE 00, gives the single character U+1F600.
    EXPECT_EQ(long_value(hex("D8 3D DE 00"), 873).value.get_bstr(), std::wstring(1, wchar_t(0x1F600)));
    // Under 871 these six bytes give only "A": the text ends before the B that follows the zero
    // bytes.
    EXPECT_EQ(long_value(hex("00 41 00 00 00 42"), 871).value.get_bstr(), L"A");

    // Charset id 0 is the dump's own database set, not the machine's.
    dump_info info;
    // With charset id 0 the dump's own settings decide: code page 1251 under class 0 here, and
    // UTF-8 under class 1 below.
    info.dump_code_page = 1251;
    th.set_dump_info(info);
    EXPECT_EQ(long_value(ora_rows::text(L"Да", 1251), 0).value.get_bstr(), L"Да");
    info.charset_class = 1;
    th.set_dump_info(info);
    EXPECT_EQ(long_value(ora_rows::text(L"Да", 65001), 0).value.get_bstr(), L"Да");

    // Any other id names its code page; one without a code page reads as
    // windows-1252.
    ora_dump_reader reader;
    // Id 171 reads these bytes the same way as code page 1251.
    EXPECT_EQ(long_value(ora_rows::text(L"Да", 1251), 171).value.get_bstr(), L"Да");
    // An id with no code page falls back to windows-1252, where E9 is é.
    EXPECT_EQ(long_value(hex("E9"), 9999).value.get_bstr(), L"é");
    // Empty input is VT_EMPTY, not an empty string.
    EXPECT_EQ(long_value({}, 0).value.get_vt(), VT_EMPTY);
}

// A LONG of many pieces gives the text a short one in the same character
// set gives; from 64 KiB on in a code page, or well formed in a UTF-8 set, it
// is held as UTF-8, up to its first NUL.
TEST_F(OraDumpValues, LargeLongTextByCharset)
{
    // Builds a long text by repeating a unit. The latin unit is 22 characters, so 4000 repeats
    // give 88000 single bytes under 1252, past 64 KiB (65536).
    auto repeated = [](const std::wstring& unit, std::size_t count) {
        std::wstring out;
        for (std::size_t i = 0; i < count; ++i)
            out += unit;
        return out;
    };
    // Puts a zero byte at one index, to test that the text ends at its first NUL.
    auto with_nul = [](bytes b, std::size_t at) {
        b[at] = 0;
        return b;
    };
    const std::wstring latin = repeated(L"Long text \u00E9\u00FC\u00DF 0123\t\\\r\n", 4000);
    // The unit "Да нет " is 7 characters. It is 84000 bytes under 1251 and, with five two-byte
    // letters and two spaces, 12 × 12000 = 144000 bytes in UTF-8.
    const std::wstring cyrillic = repeated(L"\u0414\u0430 \u043D\u0435\u0442 ", 12000);
    // "日本語 abc " is 11 bytes in Shift-JIS, 3 × 2 + 5, so 132000 bytes in all, all above the 64 KiB
    // mark.
    const std::wstring japanese = repeated(L"\u65E5\u672C\u8A9E abc ", 12000);
    const bytes latin_bytes = ora_rows::text(latin, 1252);
    const std::string sjis = tk_to_ansi(japanese, 932);
    const bytes shift_jis(sjis.begin(), sjis.end());
    const bytes utf8_bytes = ora_rows::text(cyrillic, 65001);
    // 70001 bytes are whole 12-byte units plus five bytes, "Да н" (2 + 2 + 1), so the cut falls on
    // a character boundary and decodes cleanly.
    const std::wstring utf8_before_nul = tk_utf8_to_wide(std::string(utf8_bytes.begin(), utf8_bytes.begin() + 70001));
    // Appends U+1F600 as two separately encoded surrogates. Its expected result also reads it, but
    // the text is then not held compact.
    bytes with_cesu = utf8_bytes;
    for (std::uint8_t b : {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})  // U+1F600 as two encoded surrogates
        with_cesu.push_back(b);
    // C0 followed by x is no valid UTF-8; the expected result gives U+FFFD for C0 and keeps the x,
    // again not compact.
    bytes with_damage = utf8_bytes;
    with_damage.push_back(0xC0);
    with_damage.push_back('x');
    struct long_case {
        const char* name;
        bytes value;
        unsigned charset;
        int class_of_set;  // of the dump's database set, for charset 0
        int dump_code_page;
        std::wstring want;
        bool compact;
    };
    // compact is true for code-page text of 64 KiB or more and for well-formed text in a UTF-8
    // set. It is false for UTF-16, for the CESU-8 and damaged UTF-8 cases, and for 30000 bytes,
    // which lie below the size.
    const long_case cases[] = {
        {"windows-1252", latin_bytes, 178, 0, 0, latin, true},
        {"the dump's set", ora_rows::text(cyrillic, 1251), 0, 0, 1251, cyrillic, true},
        {"no code page", latin_bytes, 0, 0, 0, latin, true},
        {"several bytes a character", shift_jis, 0, 0, 932, japanese, true},
        {"ascii", bytes(70000, 'a'), 178, 0, 0, std::wstring(70000, L'a'), true},
        {"cut at a NUL", with_nul(latin_bytes, 70001), 178, 0, 0, latin.substr(0, 70001), true},
        {"NUL first", with_nul(latin_bytes, 0), 178, 0, 0, L"", true},
        {"UTF-8 set", utf8_bytes, 0, 1, 0, cyrillic, true},
        {"UTF-8 set, cut at a NUL", with_nul(utf8_bytes, 70001), 0, 1, 0, utf8_before_nul, true},
        {"UTF-8 set, a CESU-8 pair", with_cesu, 0, 1, 0, cyrillic + L"\U0001F600", false},
        {"UTF-8 set, a damaged byte", with_damage, 0, 1, 0, cyrillic + L"\uFFFDx", false},
        {"UTF-16", ora_rows::utf16be(cyrillic), 2000, 0, 0, cyrillic, false},
        {"below the size", ora_rows::text(latin.substr(0, 30000), 1252), 178, 0, 0, latin.substr(0, 30000), false},
    };
    ora_dump_reader reader;
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.name);
        dump_info info;
        info.charset_class = c.class_of_set;
        info.dump_code_page = c.dump_code_page;
        th.set_dump_info(info);
        ora_rows::row r;
        // Splits the value into 8000-byte pieces. The first two bytes of the row's data are then
        // dropped, leaving the layout that the length len_chunked asks for.
        r.chunked(c.value, 8000, true);
        const bytes framed(r.data().begin() + 2, r.data().end());
        outcome o = run(framed, [&](ole_variant& v, ora_dump_stream& s) {
            // Starts from a leftover text, so the check below would see any part of an earlier
            // value the decoder failed to replace.
            v = std::wstring(L"the row before");
            th.get_long_value(v, s, ora_dump_reader_th::len_chunked, c.charset);
        });
        ASSERT_FALSE(o.error) << *o.error;
        // All pieces must be read, and nothing past the last one.
        EXPECT_EQ(o.consumed, static_cast<std::int64_t>(framed.size()));
        EXPECT_EQ(o.value.get_vt(), VT_BSTR);
        EXPECT_EQ(o.value.is_compact_text(), c.compact);
        // Both accessors must agree with the wanted text, for compact and for wide storage alike.
        EXPECT_EQ(o.value.to_wstring(), c.want);
        EXPECT_EQ(o.value.get_bstr(), c.want);
    }
}

// Each XMLTYPE value here starts with an 8-byte header that never reaches the text. Exactly 8
// bytes give an empty string and are all consumed.
TEST_F(OraDumpValues, XmltypeSkipsItsHeader)
{
    auto xml = [&](const bytes& b, unsigned charset) {
        return run(b, [&](ole_variant& v, ora_dump_stream& s) {
            th.get_xmltype_value(v, s, static_cast<std::uint16_t>(b.size()), charset);
        });
    };
    bytes header(8, 0x01);
    outcome eight = xml(header, 873);
    EXPECT_FALSE(eight.error);
    EXPECT_EQ(eight.value.get_vt(), VT_BSTR);
    EXPECT_EQ(eight.value.get_bstr(), L"");
    EXPECT_EQ(eight.consumed, 8);
    bytes nine = header;
    nine.push_back('A');
    EXPECT_EQ(xml(nine, 873).value.get_bstr(), L"A");
    bytes utf8 = header;
    for (std::uint8_t c : ora_rows::text(L"<a>ü</a>", 65001))
        utf8.push_back(c);
    // After the header, the charset id decides the text: 871 reads UTF-8 here, and 2000 big-endian
    // UTF-16 below.
    EXPECT_EQ(xml(utf8, 871).value.get_bstr(), L"<a>ü</a>");
    bytes wide = header;
    for (std::uint8_t c : ora_rows::utf16be(L"<b/>"))
        wide.push_back(c);
    EXPECT_EQ(xml(wide, 2000).value.get_bstr(), L"<b/>");
    // An object image, as object tables hold their documents: its length
    // in one byte, and in four after FE, where the header is 12 bytes.
    for (const bool short_length : {true, false}) {
        SCOPED_TRACE(short_length);
        // The documents are 27 and 307 characters ("<r>" + n + "</r>" is n + 7). 27 fits a
        // one-byte length, while 307 needs the four-byte length after FE and so the 12-byte
        // header.
        const std::wstring doc = L"<r>" + std::wstring(short_length ? 20 : 300, L'x') + L"</r>";
        const bytes image = ora_rows::xml_image(ora_rows::text(doc, 1252), short_length);
        outcome o = xml(image, 0);
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.value.get_bstr(), doc);
        EXPECT_EQ(o.consumed, static_cast<std::int64_t>(image.size()));
    }
}

// ---------------------------------------------------------------------------
// LONG RAW, typed over the classic decoders

template <typename Decoder>
class OraDumpLongRaw : public ::testing::Test {
protected:
    // A decoder of the type under test, one per test.
    Decoder th;
};
using classic_decoders =
    ::testing::Types<ora_dump_reader_th_7, ora_dump_reader_th_8, ora_dump_reader_th_9, ora_dump_reader_th_10>;
// Each LONG RAW test runs against generations 7, 8, 9 and 10.
TYPED_TEST_SUITE(OraDumpLongRaw, classic_decoders);

// Fills b[i] with seed + 7i modulo 256. Since 7 is odd, any 256 consecutive bytes differ, so a
// piece joined one byte early or late changes the result.
bytes pattern(std::size_t n, std::uint8_t seed)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// 9200 bytes in pieces of 4000 give 4000, 4000 and 1200. The length 0xFFFD selects the pieced
// layout, matching the two bytes FD FF cut from the row's data.
TYPED_TEST(OraDumpLongRaw, ChunkedPiecesAreJoined)
{
    const bool gen7 = this->th.generation() == 7;
    const bytes data = pattern(9200, 3);
    ora_rows::row r;
    r.chunked(data, 4000, gen7);
    bytes encoded(r.data().begin() + 2, r.data().end());  // without FD FF
    // The following column's byte must stay unread; consumed is checked to stop one byte short of
    // it.
    encoded.push_back(0x42);  // the next column
    outcome o = run(encoded, [&](ole_variant& v, ora_dump_stream& s) { this->th.get_longraw_value(v, s, 0xFFFD); });
    ASSERT_FALSE(o.error) << *o.error;
    EXPECT_EQ(o.value.get_vt(), VT_BYTE_ARRAY);
    EXPECT_EQ(o.value.get_bytes(), data);
    EXPECT_EQ(o.consumed, static_cast<std::int64_t>(encoded.size() - 1));
}

// Each piece is preceded by A0 0F, a little-endian size of 4000. After two pieces come a zero size
// and three further bytes.
TYPED_TEST(OraDumpLongRaw, LastSizeZero)
{
    // Two full pieces: the third size is 0. Generation 7 reads that empty
    // piece and two bytes after it; later generations stop at the size.
    const bool gen7 = this->th.generation() == 7;
    const bytes data = pattern(8000, 5);
    bytes encoded;
    for (int i = 0; i < 2; ++i) {
        encoded.push_back(0xA0);
        encoded.push_back(0x0F);
        encoded.insert(encoded.end(), data.begin() + i * 4000, data.begin() + (i + 1) * 4000);
    }
    encoded.push_back(0);
    encoded.push_back(0);
    encoded.push_back(0x11);
    encoded.push_back(0x22);
    encoded.push_back(0x33);
    outcome o = run(encoded, [&](ole_variant& v, ora_dump_stream& s) { this->th.get_longraw_value(v, s, 0xFFFD); });
    ASSERT_FALSE(o.error) << *o.error;
    EXPECT_EQ(o.value.get_bytes(), data);
    // 8006 is 2 × (2 + 4000) plus the two zero size bytes. Generation 7 also reads the two bytes
    // after the empty piece, 11 and 22, and never reaches 33.
    EXPECT_EQ(o.consumed, static_cast<std::int64_t>(8006 + (gen7 ? 2 : 0)));
}

// A plain length reads that many bytes. Length 0 gives an empty byte array, not VT_EMPTY.
TYPED_TEST(OraDumpLongRaw, PlainLengthAndEmpty)
{
    outcome o = run(hex("01 02 03"), [&](ole_variant& v, ora_dump_stream& s) { this->th.get_longraw_value(v, s, 3); });
    EXPECT_EQ(o.value.get_bytes(), hex("01 02 03"));
    outcome e = run({}, [&](ole_variant& v, ora_dump_stream& s) { this->th.get_longraw_value(v, s, 0); });
    EXPECT_EQ(e.value.get_vt(), VT_BYTE_ARRAY);
    EXPECT_EQ(e.value.byte_count(), 0u);
}

// The value is written as continued pieces of 2, 3 and 1 bytes, with the first piece's length 2
// passed in. The two bytes after it stand for the next column's length and must stay unread.
TEST(OraDumpRawContinuation, Generation9JoinsPieces)
{
    ora_rows::row r;
    r.raw_continued({hex("01 02"), hex("03 04 05"), hex("06")});
    bytes encoded(r.data().begin() + 2, r.data().end());
    encoded.push_back(0x05);  // the next column's length
    encoded.push_back(0x00);
    ora_dump_reader_th_9 th9;
    outcome o = run(encoded, [&](ole_variant& v, ora_dump_stream& s) { th9.get_longraw_value(v, s, 2); });
    EXPECT_EQ(o.value.get_bytes(), hex("01 02 03 04 05 06"));
    EXPECT_EQ(o.consumed, static_cast<std::int64_t>(encoded.size() - 2));
    // Generation 8 knows no continuation.
    ora_dump_reader_th_8 th8;
    outcome o8 = run(encoded, [&](ole_variant& v, ora_dump_stream& s) { th8.get_longraw_value(v, s, 2); });
    EXPECT_EQ(o8.value.get_bytes(), hex("01 02"));
}

// ---------------------------------------------------------------------------
// LOB values after a row

TEST_F(OraDumpValues, LobTrailers)
{
    // Reads the LOB layout that follows a row. The defaults ask for BLOB bytes, and a VT_BSTR with
    // a charset id asks for text.
    auto blob = [&](const bytes& b, VARTYPE vt = VT_BLOB, unsigned charset = 0) {
        return run(b, [&](ole_variant& v, ora_dump_stream& s) { th.get_blob_value(v, s, vt, charset); });
    };
    // An empty LOB is not NULL: empty bytes, or empty text for a CLOB.
    outcome empty = blob(hex("00 00"));
    EXPECT_EQ(empty.value.get_vt(), VT_ARRAY | VT_UI1);
    EXPECT_TRUE(empty.value.get_bytes().empty());
    EXPECT_EQ(empty.consumed, 2);
    // For every charset id, a zero-size CLOB gives empty text and leaves the following 41 unread.
    for (unsigned charset : {0u, 871u, 873u, 2000u, 178u}) {
        outcome text = blob(hex("00 00 41"), VT_BSTR, charset);
        EXPECT_EQ(text.value.get_vt(), VT_BSTR) << charset;
        EXPECT_EQ(text.value.get_bstr(), L"") << charset;
        EXPECT_EQ(text.consumed, 2) << charset;
    }

    // Size 05 00, read little-endian, is 5; the five bytes are read and the trailing 99 is left.
    outcome five = blob(hex("05 00 01 02 03 04 05 99"));
    EXPECT_EQ(five.value.get_bytes(), hex("01 02 03 04 05"));
    EXPECT_EQ(five.consumed, 7);

    // 2500 bytes in the FFFC layout with 1000-byte pieces must come back whole. The 77 after them
    // must stay unread.
    const bytes data = pattern(2500, 9);
    ora_rows::row fc;
    fc.lob_fffc(data, 1000);
    bytes fcb = fc.data();
    fcb.push_back(0x77);
    outcome c = blob(fcb);
    ASSERT_FALSE(c.error) << *c.error;
    EXPECT_EQ(c.value.get_bytes(), data);
    EXPECT_EQ(c.consumed, static_cast<std::int64_t>(fcb.size() - 1));

    // The FFFA layout must give the same bytes with no repeats and with two.
    for (std::size_t repeats : {0, 2}) {
        ora_rows::row fa;
        fa.lob_fffa(data, 1000, repeats);
        bytes fab = fa.data();
        fab.push_back(0x77);
        outcome a = blob(fab);
        ASSERT_FALSE(a.error) << *a.error;
        EXPECT_EQ(a.value.get_bytes(), data);
        EXPECT_EQ(a.consumed, static_cast<std::int64_t>(fab.size() - 1));
    }
    // Equal pieces end on a zero size.
    ora_rows::row fa2;
    fa2.lob_fffa(pattern(2000, 1), 1000);
    EXPECT_EQ(blob(fa2.data()).value.get_bytes(), pattern(2000, 1));

    // Text: 873 is big-endian UTF-16 in generation 10, little-endian in 9.
    ora_rows::row t10;
    t10.lob_inline(ora_rows::utf16be(L"Ωmega"));
    EXPECT_EQ(blob(t10.data(), VT_BSTR, 873).value.get_bstr(), L"Ωmega");
    ora_dump_reader_th_9 th9;
    ora_rows::row t9;
    t9.lob_inline(ora_rows::utf16le(L"Ωmega"));
    outcome le = run(t9.data(), [&](ole_variant& v, ora_dump_stream& s) { th9.get_blob_value(v, s, VT_BSTR, 873); });
    EXPECT_EQ(le.value.get_bstr(), L"Ωmega");
    // Id 2000 stays big-endian in generation 9.
    ora_rows::row t2000;
    t2000.lob_inline(ora_rows::utf16be(L"x"));
    outcome n9 = run(t2000.data(), [&](ole_variant& v, ora_dump_stream& s) { th9.get_blob_value(v, s, VT_BSTR, 2000); });
    EXPECT_EQ(n9.value.get_bstr(), L"x");
}

// Each damaged LOB must end in an error or a value rather than reading on without limit.
TEST_F(OraDumpValues, HostileLobTrailersEndWithMessages)
{
    auto blob = [&](const bytes& b) {
        return run(b, [&](ole_variant& v, ora_dump_stream& s) { th.get_blob_value(v, s, VT_BLOB, 0); });
    };
    // A declared total far beyond the data.
    outcome total = blob(hex("FC FF FF FF FF FF FF FF FF 7F 10 00 01 02"));
    ASSERT_TRUE(total.error);
    EXPECT_EQ(*total.error, "Can't read record. EOF reached");
    // Zero-size pieces end the value instead of turning for ever.
    outcome zero = blob(hex("FC FF 0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_FALSE(zero.error);
    EXPECT_EQ(zero.value.byte_count(), 0u);
    // FFFA values up to the end of the data.
    bytes fa;
    // 500 FFFA markers and nothing else; the decoder must stop with the EOF message when the 1000
    // bytes run out.
    for (int i = 0; i < 500; ++i) {
        fa.push_back(0xFA);
        fa.push_back(0xFF);
    }
    outcome run_out = blob(fa);
    ASSERT_TRUE(run_out.error);
    EXPECT_EQ(*run_out.error, "Can't read record. EOF reached");
    // A size of 64 with two bytes left ends with the EOF message.
    outcome piece = blob(hex("40 00 01 02"));
    ASSERT_TRUE(piece.error);
    EXPECT_EQ(*piece.error, "Can't read record. EOF reached");
}

// Every chunked layout, cut at every offset, ends with message 11 or 15 or
// a value, and never reads beyond what is there.
TEST_F(OraDumpValues, TruncatedChunkLoopsTerminate)
{
    // Each layout's bytes are cut at every length from 0 to their full size. A cut may end only in
    // one of the two messages or in a value, and consumed may never pass the cut.
    ora_rows::row chunked;
    chunked.chunked(pattern(700, 2), 300, true);
    ora_rows::row fffc;
    fffc.lob_fffc(pattern(700, 2), 300);
    ora_rows::row fffa;
    fffa.lob_fffa(pattern(700, 2), 300, 1);
    ora_rows::row cont;
    cont.raw_continued({pattern(20, 1), pattern(30, 2), pattern(5, 3)});
    const bytes sdo = hex("00 01 FF 04 01 FF 00 01 FE 00 04 01 02 03 04");
    // A Data Pump LOB of two pieces, each with a length after FE, followed by more bytes, for
    // cutting like the others.
    const bytes pump = [] {
        bytes b = hex("FE 00 03 01 02 03 03 00 FE 00 02 04 05 08 00");
        return b;
    }();

    struct layout {
        const char* name;
        bytes data;
        // Takes the base class, so the single generation-9 decoder below serves every layout.
        std::function<void(ora_dump_reader_th&, ole_variant&, ora_dump_stream&)> decode;
    };
    // Generation 9 joins continued pieces, as Generation9JoinsPieces shows, so the continued
    // layout is read in full before it is cut.
    ora_dump_reader_th_9 th9;
    std::vector<layout> layouts = {
        {"long raw", bytes(chunked.data().begin() + 2, chunked.data().end()),
         [](ora_dump_reader_th& t, ole_variant& v, ora_dump_stream& s) { t.get_longraw_value(v, s, 0xFFFD); }},
        {"long", bytes(chunked.data().begin() + 2, chunked.data().end()),
         [](ora_dump_reader_th& t, ole_variant& v, ora_dump_stream& s) { t.get_long_value(v, s, 0xFFFD, 0); }},
        {"fffc", fffc.data(),
         [](ora_dump_reader_th& t, ole_variant& v, ora_dump_stream& s) { t.get_blob_value(v, s, VT_BLOB, 0); }},
        {"fffa", fffa.data(),
         [](ora_dump_reader_th& t, ole_variant& v, ora_dump_stream& s) { t.get_blob_value(v, s, VT_BLOB, 0); }},
        {"continued", bytes(cont.data().begin() + 2, cont.data().end()),
         [](ora_dump_reader_th& t, ole_variant& v, ora_dump_stream& s) { t.get_longraw_value(v, s, 20); }},
        {"sdo", sdo,
         [](ora_dump_reader_th& t, ole_variant& v, ora_dump_stream& s) {
             std::uint16_t l;
             t.get_sdo_geometry_value(v, s, l);
         }},
        {"pump lob", pump,
         [](ora_dump_reader_th& t, ole_variant& v, ora_dump_stream& s) {
             bool more;
             t.get_pump_lob_value(v, s, 0, more);
         }},
    };
    for (const layout& l : layouts) {
        for (std::size_t cut = 0; cut <= l.data.size(); ++cut) {
            SCOPED_TRACE(std::string(l.name) + " cut at " + std::to_string(cut));
            bytes part(l.data.begin(), l.data.begin() + static_cast<std::ptrdiff_t>(cut));
            outcome o = run(part, [&](ole_variant& v, ora_dump_stream& s) { l.decode(th9, v, s); });
            // No decoder may read bytes beyond those it was given, whatever the cut.
            EXPECT_LE(o.consumed, static_cast<std::int64_t>(cut));
            if (o.error) {
                EXPECT_TRUE(*o.error == "Can't read record. EOF reached" ||
                            o.error->rfind("Unexpected data at position: ", 0) == 0)
                    << *o.error;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Data Pump helpers and the dispatcher's edges

TEST_F(OraDumpValues, PumpLobValue)
{
    // FF 00 gives an empty value and sets more to false.
    bool more = true;
    outcome null = run(hex("FF 00"), [&](ole_variant& v, ora_dump_stream& s) { th.get_pump_lob_value(v, s, 0, more); });
    EXPECT_EQ(null.value.get_vt(), VT_EMPTY);
    EXPECT_FALSE(more);
    // After FE, the size 01 00 is 256. The 256 bytes are read, leaving 08 01, and more is true.
    // consumed is 3 + 256 = 259.
    bytes b = hex("FE 01 00");
    const bytes data = pattern(256, 4);
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(0x08);
    b.push_back(0x01);
    outcome o = run(b, [&](ole_variant& v, ora_dump_stream& s) { th.get_pump_lob_value(v, s, 0, more); });
    EXPECT_EQ(o.value.get_bytes(), data);
    EXPECT_TRUE(more);
    EXPECT_EQ(o.consumed, 259);
    // Without FE the size is one byte: 04 is followed by 00 41 00 42, which under 2000 read "AB".
    outcome text = run(hex("04 00 41 00 42"),
                       [&](ole_variant& v, ora_dump_stream& s) { th.get_pump_lob_value(v, s, 2000, more); });
    EXPECT_EQ(text.value.get_bstr(), L"AB");
}

TEST_F(OraDumpValues, SdoGeometryHeaders)
{
    // Receives the length of the geometry bytes the decoder returns.
    std::uint16_t length = 0;
    // After the leading bytes, FE and a two-byte big-endian size of 3 give the bytes 0A 0B 0C and
    // set length to 3.
    outcome plain = run(hex("00 01 FE 00 03 0A 0B 0C"),
                        [&](ole_variant& v, ora_dump_stream& s) { th.get_sdo_geometry_value(v, s, length); });
    EXPECT_EQ(plain.value.get_bytes(), hex("0A 0B 0C"));
    EXPECT_EQ(length, 3);
    // A leading FF block is skipped before the FE size; here one byte, 0D, remains as the value.
    outcome skipped = run(hex("04 01 FF 00 01 FE 00 01 0D"),
                          [&](ole_variant& v, ora_dump_stream& s) { th.get_sdo_geometry_value(v, s, length); });
    EXPECT_EQ(skipped.value.get_bytes(), hex("0D"));
    // Each of these headers is refused at the value's start, position 3, with a level-0 failure.
    for (const char* bad : {"00 02 FE 00 01 0D", "00 01 FD 00 01 0D", "07 01 FF 00 01 FE"}) {
        outcome o = run(hex(bad), [&](ole_variant& v, ora_dump_stream& s) { th.get_sdo_geometry_value(v, s, length); });
        ASSERT_TRUE(o.error) << bad;
        EXPECT_EQ(*o.error, "Unexpected data at position: 3");
        EXPECT_EQ(o.level, 0);
    }
}

// VT_NULL has no decoder. The failure is level 0 and comes only after the two bytes are consumed,
// so the next column still reads.
TEST_F(OraDumpValues, TypeWithoutDecoderFailsAfterItsBytes)
{
    outcome o = ole_value(th, VT_NULL, T::ora_number, hex("C1 02"));
    ASSERT_TRUE(o.error);
    EXPECT_EQ(*o.error, "Unknown field type");
    EXPECT_EQ(o.level, 0);
    EXPECT_EQ(o.consumed, 2);
}

TEST_F(OraDumpValues, UnknownTypesKeepTheirBytes)
{
    // INTERVAL and the object types arrive as byte arrays.
    outcome o = ole_value(th, VT_BLOB, T::ora_unknown, hex("80 00 00 01 3C 00 00 00 00 00 00"));
    EXPECT_EQ(o.value.get_vt(), VT_BYTE_ARRAY);
    EXPECT_EQ(o.value.byte_count(), 11u);
}

// Generations 7, 8 and 9 get their own decoders, and 10, 11, 12 and 18 to 23 all get generation
// 10. Any other number gives no decoder.
TEST_F(OraDumpValues, DecoderFactory)
{
    EXPECT_EQ(ora_dump_reader_th::create(7, "")->generation(), 7);
    EXPECT_EQ(ora_dump_reader_th::create(7, "")->m_skip_blob_flag, 1);
    // Generation 8 parses the export header "EXPORT:V08.00.05" into major 8, minor 0 and patch 5.
    auto th8 = ora_dump_reader_th::create(8, "EXPORT:V08.00.05");
    ASSERT_TRUE(th8);
    auto* g8 = dynamic_cast<ora_dump_reader_th_8*>(th8.get());
    ASSERT_TRUE(g8);
    EXPECT_EQ(g8->version_major, 8);
    EXPECT_EQ(g8->version_minor, 0);
    EXPECT_EQ(g8->version_patch, 5);
    // Only the generation-7 decoder has m_skip_blob_flag set; generation 8's is 0.
    EXPECT_EQ(th8->m_skip_blob_flag, 0);
    EXPECT_EQ(ora_dump_reader_th::create(9, "")->generation(), 9);
    for (int v : {10, 11, 12, 18, 19, 20, 21, 22, 23}) {
        auto th = ora_dump_reader_th::create(v, "EXPORT:V" + std::to_string(v) + ".00.00");
        ASSERT_TRUE(th) << v;
        EXPECT_EQ(th->generation(), 10) << v;
    }
    for (int v : {-12, 0, 1, 2, 6, 13, 14, 15, 16, 17, 24, 99})
        EXPECT_FALSE(ora_dump_reader_th::create(v, "")) << v;
    // swap_utf8_lob is false for generation 9 and true for generation 10.
    EXPECT_FALSE(ora_dump_reader_th::create(9, "")->swap_utf8_lob());
    EXPECT_TRUE(ora_dump_reader_th::create(10, "")->swap_utf8_lob());
}

}  // namespace
