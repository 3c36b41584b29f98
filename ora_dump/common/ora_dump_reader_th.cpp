// The value decoders both formats share: numbers, dates, text and bytes,
// read within the table's section; the classic framing is in
// ora_dump_classic_rows.cpp, the Data Pump framing in ora_dump_pump_reader_th.cpp.
#include "ora_dump_reader_th.h"

#include "ora_dump_stream.h"
#include "t_orcale_ftd.h"
#include "t_systemtime.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_string.h"
#include "tk_unicode.h"
#include "udb_record.h"
#include "udb_schema.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// Throws a tk_exception whose message carries the stream position. Callers use it when bytes were
// read but cannot become a value of the wanted type, or when a length is impossible for the
// value's encoding.
[[noreturn]] void raise_unexpected(std::int64_t position)
{
    throw tk_exception(tk_format(ora_th_messages::unexpected_data, position), 0);
}

// Throws ora_framing_error rather than tk_exception. require, take, skip and append raise it when
// the stream has failed or a read would pass the section's limit.
[[noreturn]] void raise_eof()
{
    throw ora_framing_error(ora_th_messages::eof_reached);
}

// The earliest year Oracle stores, 4712 BC.
constexpr int first_oracle_year = -4712;

// Hour, minute and second bytes carry the value plus 1; a 0 byte or one
// that reads negative as a signed byte counts as 0.
int time_field(std::uint8_t b)
{
    // For example, an hour byte of 24 gives 23, and a byte of 0x80 gives 0.
    return b == 0 || b >= 0x80 ? 0 : b - 1;
}

// The calendar fields of a DATE or the first 7 bytes of a TIMESTAMP. The
// century and the year of the century are stored plus 100 from year 1 on,
// and as 100 minus their amount before it (4712 BC is 53 88, 1 BC 100 99).
// A year of the century beyond 0 to 99, or a year after 9999, is no
// encoding Oracle writes: damage, reported with the bytes. Bytes that are
// neither form, and any field a calendar lacks, are a date error.
void decode_date(const std::uint8_t* p, int microsecond, ole_variant& value, std::int64_t position)
{
    int year = 0;  // no year: a date error
    // The AD form: 120 124 gives (120 - 100) * 100 + (124 - 100) = 2024. Bytes 100 100 also land
    // here and give year 0, which the check below reports as a date error.
    if (p[0] >= 100 && p[1] >= 100) {
        year = (p[0] - 100) * 100 + (p[1] - 100);
        // p[1] above 199 means a year of the century above 99, and p[0] of 200 or more gives a
        // year of 10000 or later.
        if (year >= 10000 || p[1] > 199)
            throw ora_value_damage(tk_format(ora_th_messages::no_date, ora_hex_bytes(p, 7)));
    } else if (p[0] <= 100 && p[1] <= 100 && (p[0] - 100) * 100 + (p[1] - 100) >= first_oracle_year) {
        // The BC form gives a negative year. 53 88 gives (53 - 100) * 100 + (88 - 100) = -4712,
        // and 100 99 gives -1. A p[1] of 0 would be a year of the century of -100, outside the
        // range.
        if (p[1] == 0)
            throw ora_value_damage(tk_format(ora_th_messages::no_date, ora_hex_bytes(p, 7)));
        year = (p[0] - 100) * 100 + (p[1] - 100);
    }
    t_systemtime t;
    t.year = year;
    t.month = p[2];
    t.day = p[3];
    t.hour = time_field(p[4]);
    t.minute = time_field(p[5]);
    t.second = time_field(p[6]);
    t.microsecond = microsecond;
    // Year 0 stands for bytes that matched neither form. The day limit comes from tk_days_in_month
    // for that year and month, and a second of 60 is let through.
    if (year == 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > tk_days_in_month(year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 60) {
        TK_TRACE(3, "Date reading error, pos: %I64d", position);
        throw tk_exception(ora_th_messages::date_error, 0);
    }
    // The value is assigned only after every check has passed, so a throw leaves the caller's
    // variant as it was.
    value = ole_variant(t);
}

// Sign and magnitude of a NUMBER rounded to an integer: half to even, or
// with half_up as floor(x + 0.5). False beyond 2^64 - 1.
bool number_to_integer(const ora_number& n, bool half_up, bool& negative, std::uint64_t& magnitude)
{
    negative = false;
    magnitude = 0;
    // Zero has no digits: the result is magnitude 0, not negative, and this always succeeds.
    if (n.count == 0)
        return true;
    const std::string d = n.decimal_digits();
    const int size = static_cast<int>(d.size());
    // int_digits is the count of decimal digits before the point. With digits "1250" and decimal
    // exponent -2 (12.50), it is 2. A positive exponent makes it larger than the string, and
    // digits past the string's end are zeros.
    const int int_digits = size + n.decimal_exponent();
    for (int k = 0; k < int_digits; ++k) {
        unsigned digit = k < size ? static_cast<unsigned>(d[k] - '0') : 0;
        // This checks magnitude * 10 + digit against 2^64 - 1 before multiplying, so the value
        // never wraps.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    int first = 0;
    bool rest = false;
    // A fraction exists only when some digits lie past the point. If int_digits is negative, the
    // value is below 0.1, first stays 0 and nothing can round up.
    if (int_digits < size) {
        int from;
        if (int_digits >= 0) {
            first = d[int_digits] - '0';
            from = int_digits + 1;
        } else {
            from = 0;  // the first fraction digit is a leading zero
        }
        for (int k = from; k < size; ++k)
            if (d[k] != '0')
                rest = true;
    }
    // Worked case 12.50: first is 5 and rest is false. Half to even leaves 12 because 12 is even.
    // half_up gives 13, but for -12.5 it stays 12, because floor(-12.5 + 0.5) is -12.
    bool up = first > 5 || (first == 5 && (rest || (half_up ? !n.negative : (magnitude & 1) != 0)));
    if (up) {
        if (magnitude == std::numeric_limits<std::uint64_t>::max())
            return false;
        ++magnitude;
    }
    // A value that rounds to 0 is reported as non-negative, so there is never a negative zero.
    negative = n.negative && magnitude != 0;
    return true;
}

// Stores the signed value in out when the sign and magnitude fit in [min, max]; otherwise returns
// false and leaves out alone.
bool fits(bool negative, std::uint64_t magnitude, std::int64_t min, std::int64_t max, std::int64_t& out)
{
    if (negative) {
        // The largest negative magnitude is computed as -(min + 1) + 1 so it never overflows. For
        // min -128 that is 127 + 1 = 128, and for the int64 minimum it is 2^63.
        if (magnitude > static_cast<std::uint64_t>(-(min + 1)) + 1)
            return false;
        // Negating magnitude - 1 and then subtracting 1 reaches the int64 minimum without
        // computing +2^63.
        out = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
        return true;
    }
    if (magnitude > static_cast<std::uint64_t>(max))
        return false;
    out = static_cast<std::int64_t>(magnitude);
    return true;
}

}  // namespace

std::string ora_number::decimal_digits() const
{
    // Each base-100 digit becomes exactly two decimal characters, so digit 5 gives "05". The
    // string may therefore start or end with a '0', and a count of 0 gives an empty string.
    std::string s(static_cast<std::size_t>(count) * 2, '0');
    for (int i = 0; i < count; ++i) {
        s[2 * i] = static_cast<char>('0' + digits[i] / 10);
        s[2 * i + 1] = static_cast<char>('0' + digits[i] % 10);
    }
    return s;
}

// ---------------------------------------------------------------------------

ora_dump_reader_th::ora_dump_reader_th() = default;

ora_dump_reader_th::~ora_dump_reader_th() = default;

std::int16_t ora_dump_reader_th::reset_skip_flag()
{
    // The flag is set back to initial_skip_flag(), and the new value is returned.
    m_skip_blob_flag = initial_skip_flag();
    return m_skip_blob_flag;
}

void ora_dump_reader_th::set_field_names(std::vector<std::wstring> names)
{
    m_field_names = std::move(names);
    // slots_valid is cleared, so anything derived from the previous names is marked stale.
    slots_valid = false;
}

int ora_dump_reader_th::find_column(const udb_schema& schema, const std::wstring& name)
{
    // A column whose name matches exactly wins, and null schema slots are passed over. Only when
    // no name matches does the lookup fall back to get_field_idx.
    for (std::size_t i = 0; i < schema.size(); ++i)
        if (schema[i] && schema[i]->name == name)
            return static_cast<int>(i);
    return schema.get_field_idx(name);
}

// --- bounded reading --------------------------------------------------------

std::int64_t ora_dump_reader_th::limit(const ora_dump_stream& stream) const
{
    // The limit is the smallest of the stream size, a positive dump_length and a positive
    // m_end_pos. For example, size 1000, dump_length 800 and end 0 give 800. Values of zero or
    // below impose no limit.
    std::int64_t l = stream.size();
    if (info.dump_length > 0 && info.dump_length < l)
        l = info.dump_length;
    if (m_end_pos > 0 && m_end_pos < l)
        l = m_end_pos;
    return l;
}

void ora_dump_reader_th::require(const ora_dump_stream& stream, std::uint64_t count) const
{
    std::int64_t pos = stream.tell();
    std::int64_t l = limit(stream);
    // pos > l is tested first, so l - pos is never negative when it is compared. Because count is
    // 64-bit, even a huge length from damaged data is refused here rather than read.
    if (stream.failed() || pos > l || count > static_cast<std::uint64_t>(l - pos))
        raise_eof();
}

// Returns a pointer into the shared scratch buffer. The next take overwrites it, so callers decode
// or copy the bytes before reading again. scratch only grows.
const std::uint8_t* ora_dump_reader_th::take(ora_dump_stream& stream, std::size_t count)
{
    require(stream, count);
    if (scratch.size() < count)
        scratch.resize(count);
    if (count != 0 && stream.read(scratch.data(), count) != count)
        raise_eof();
    return scratch.data();
}

void ora_dump_reader_th::skip(ora_dump_stream& stream, std::size_t count)
{
    require(stream, count);
    // The seek is checked against the limit first, so a skip can never move past the section.
    if (!stream.seek(stream.tell() + static_cast<std::int64_t>(count)))
        raise_eof();
}

std::uint16_t ora_dump_reader_th::read_u16le(ora_dump_stream& stream)
{
    const std::uint8_t* p = take(stream, 2);
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint16_t ora_dump_reader_th::read_u16be(ora_dump_stream& stream)
{
    const std::uint8_t* p = take(stream, 2);
    // Big-endian: bytes 0x12 0x34 give 0x1234.
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint8_t ora_dump_reader_th::read_u8(ora_dump_stream& stream)
{
    return *take(stream, 1);
}

void ora_dump_reader_th::append(ora_dump_stream& stream, std::vector<std::uint8_t>& out, std::size_t count)
{
    require(stream, count);
    // New bytes go after whatever out already holds, so successive calls build one value from its
    // pieces.
    std::size_t old = out.size();
    out.resize(old + count);
    if (count != 0 && stream.read(out.data() + old, count) != count)
        raise_eof();
}

void ora_dump_reader_th::consume(ora_dump_stream& stream, std::vector<std::uint8_t>* out, std::size_t count)
{
    // A null out means the bytes are passed over. This lets the decoders and skip_ole_value share
    // the same framing code.
    if (out)
        append(stream, *out, count);
    else
        skip(stream, count);
}

// Walks the same framing as read_chunks without keeping any bytes, only to size the reservation.
// It never throws: it stops at the limit or on a short read, clamps the last piece to the bytes
// left, and always seeks back to start.
std::uint64_t ora_dump_reader_th::chunks_length(ora_dump_stream& stream, bool zero_last_ends) const
{
    const std::int64_t start = stream.tell();
    const std::int64_t lim = limit(stream);
    auto size_at = [&](std::int64_t at, std::uint16_t& size) {
        std::uint8_t b[2];
        if (stream.failed() || lim - at < 2 || !stream.seek(at) || stream.read(b, 2) != 2)
            return false;
        size = static_cast<std::uint16_t>(b[0] | b[1] << 8);
        return true;
    };
    std::uint64_t total = 0;
    std::int64_t at = start;
    std::uint16_t size = 0;
    if (size_at(at, size)) {
        at += 2;
        // Pieces 100, 100, then a size of 40 give 100 + 100 + 40 = 240. A piece that would pass
        // the limit ends the walk without being counted.
        while (size != 0 && lim - at >= size) {
            total += size;
            at += size;
            std::uint16_t next = 0;
            if (!size_at(at, next))
                break;
            at += 2;
            if (next != size) {
                // A closing size of 0 adds nothing in either mode, so only a nonzero last size
                // adds to the total here.
                if (next != 0 || !zero_last_ends)
                    total += std::min<std::uint64_t>(next, static_cast<std::uint64_t>(std::max<std::int64_t>(lim - at, 0)));
                break;
            }
        }
    }
    // The read position goes back to where it was, so read_chunks sees the stream exactly as the
    // caller left it.
    stream.seek(start);
    return total;
}

void ora_dump_reader_th::read_chunks(ora_dump_stream& stream, std::vector<std::uint8_t>* out, bool zero_last_ends)
{
    // Once in its full size: growing by the pieces would hold the old and
    // the new buffer at once.
    if (out)
        out->reserve(out->size() + chunks_length(stream, zero_last_ends));
    // Framing: a u16 size, then pieces of that size, each followed by the size again. The first
    // size that differs is the length of the final piece, which is followed by two more bytes.
    std::uint16_t size = read_u16le(stream);
    TK_TRACE(1, "chunk_size=%d", size);
    std::uint16_t last;
    for (;;) {
        // A zero-size piece ends the value, so no hostile run of equal
        // sizes can turn without consuming bytes.
        if (size == 0) {
            last = 0;
            break;
        }
        consume(stream, out, size);
        std::uint16_t next = read_u16le(stream);
        TK_TRACE(1, "new_chunk_size=%d", next);
        if (next != size) {
            last = next;
            break;
        }
    }
    // With zero_last_ends, a differing size of 0 closes the value, and neither a final piece nor
    // the two trailing bytes follow.
    if (last == 0 && zero_last_ends)
        return;
    consume(stream, out, last);
    // The two bytes after the final piece are passed over. They are also passed over when the very
    // first size is 0 and zero_last_ends is false.
    skip(stream, 2);
}

// --- text -------------------------------------------------------------------

std::wstring ora_dump_reader_th::code_page_text(const std::uint8_t* bytes, std::size_t count,
                                                unsigned charset_id) const
{
    // A temporary dump_info with charset_class 0 makes get_wstring convert through a code page.
    // That code page is looked up from the Oracle charset id whenever a reader instance exists.
    dump_info page;
    page.charset_class = 0;
    if (const ora_dump_reader* r = ora_dump_reader::try_instance())
        page.dump_code_page = r->charset_codepage(charset_id);
    // get_wstring reads code page 0 as windows-1252.
    return ora_dump_reader::get_wstring(page, reinterpret_cast<const char*>(bytes), count, false);
}

std::wstring ora_dump_reader_th::charset_text(const std::uint8_t* bytes, std::size_t count, unsigned charset_id,
                                              utf16_order order) const
{
    // Empty input gives an empty string before any charset is consulted.
    if (count == 0)
        return std::wstring();
    // Charset 2000 is always read as big-endian UTF-16, while 871 and 873 follow the order the
    // caller passes. All three stop at a zero code unit.
    if (charset_id == 2000)
        return utf16_upto_zero(bytes, count, true);
    if (charset_id == 871 || charset_id == 873)
        return utf16_upto_zero(bytes, count, order == utf16_order::big_endian);
    // Charset 0 means the dump's own charset, read through info with the column's class.
    if (charset_id == 0)
        return ora_dump_reader::get_wstring(info, reinterpret_cast<const char*>(bytes), count, false);
    return code_page_text(bytes, count, charset_id);
}

bool ora_dump_reader_th::text_code_page(unsigned charset_id, int& code_page) const
{
    // Returns false when the text does not convert through a code page: the three UTF-16 ids, or
    // the dump's own charset when its class is not 0. get_long_value then takes another path.
    if (charset_id == 2000 || charset_id == 871 || charset_id == 873)
        return false;
    if (charset_id == 0) {
        if (info.charset_class != 0)
            return false;
        code_page = info.dump_code_page;
        return true;
    }
    const ora_dump_reader* r = ora_dump_reader::try_instance();
    // With no reader instance the code page is 0, which get_wstring reads as windows-1252.
    code_page = r ? r->charset_codepage(charset_id) : 0;
    return true;
}

std::string ora_hex_bytes(const std::uint8_t* bytes, std::size_t count)
{
    std::string out;
    // Bytes 0x01 0xAB become two hex pairs separated by one space. The damage messages use this
    // format.
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out.push_back(' ');
        tk_append_hex(out, bytes + i, 1);
    }
    return out;
}

// --- numbers ------------------------------------------------------------------

bool ora_dump_reader_th::decode_number(const std::uint8_t* bytes, std::size_t length, ora_number& out)
{
    out = ora_number();
    // 21 bytes is the most a NUMBER takes: an exponent byte and 20 digit bytes.
    if (length == 0 || length > 21)
        return false;
    const std::uint8_t b0 = bytes[0];
    // A lone 0x80 is zero: success with no digits.
    if (length == 1 && b0 == 0x80)
        return true;
    // A set top bit marks a positive value. The exponent is base-100, so 0xC1 0x02 is 1 * 100^0 =
    // 1, and each digit byte holds its digit plus 1.
    if (b0 & 0x80) {
        out.exponent = b0 - 193;
        for (std::size_t i = 1; i < length; ++i) {
            if (bytes[i] < 1 || bytes[i] > 100)
                return false;
            out.digits[out.count++] = static_cast<std::uint8_t>(bytes[i] - 1);
        }
    } else {
        out.negative = true;
        // Only a negative of 20 digits leaves its terminator 102 out.
        std::size_t end = length;
        if (length > 1 && bytes[length - 1] == 0x66)
            --end;
        else if (length < 21)
            return false;
        // Negative digits are stored as 101 minus the digit. For example, -1 is 0x3E 0x64 0x66:
        // exponent 62 - 62 = 0, digit 101 - 100 = 1, and 0x66 is the terminator.
        out.exponent = 62 - b0;
        for (std::size_t i = 1; i < end; ++i) {
            if (bytes[i] < 2 || bytes[i] > 101)
                return false;
            out.digits[out.count++] = static_cast<std::uint8_t>(101 - bytes[i]);
        }
    }
    // An encoding with an exponent byte but no digits is refused, except for the lone 0x80 above.
    return out.count > 0;
}

void ora_dump_reader_th::get_floating_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length,
                                            VARTYPE vartype)
{
    TK_TRACE(1, "ora_dump_reader_th::get_floating_value(%d)", length);
    // A length of 0 is a NULL value: the variant is cleared and nothing is read.
    if (length == 0) {
        value.clear();
        return;
    }
    const std::int64_t position = stream.tell();
    const std::uint8_t* p = take(stream, length);
    ora_number n;
    if (!decode_number(p, length, n)) {
        // A length over 21 cannot be a NUMBER at all and is reported with its position. Other bad
        // bytes are damage, reported with their hex.
        if (length > 21)
            raise_unexpected(position);
        throw ora_value_damage(tk_format(ora_th_messages::no_number, ora_hex_bytes(p, length)));
    }

    switch (vartype) {
    case VT_R8:
    case VT_R4: {
        // Zero has no digit string to parse, so it is built directly as 0.0 or 0.0f.
        if (n.count == 0) {
            value = vartype == VT_R8 ? ole_variant(0.0) : ole_variant(0.0f);
            return;
        }
        // The exact decimal text, read once: correctly rounded, whatever
        // the locale.
        std::string text = n.negative ? "-" : "";
        // For example, 12.5 (base-100 digits 12 and 50) becomes the text "1250e-2".
        text += n.decimal_digits();
        text += 'e';
        char exp_text[16];
        auto written = std::to_chars(exp_text, exp_text + sizeof exp_text, n.decimal_exponent());
        text.append(exp_text, written.ptr);
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (vartype == VT_R8) {
            double d = 0;
            auto r = std::from_chars(first, last, d);
            // from_chars fails when the value is out of the double's range or when any part of the
            // text is left unparsed. Both cases are reported as unexpected data.
            if (r.ec != std::errc() || r.ptr != last)
                raise_unexpected(position);
            value = ole_variant(d);
        } else {
            float f = 0;
            auto r = std::from_chars(first, last, f);
            if (r.ec != std::errc() || r.ptr != last)
                raise_unexpected(position);
            value = ole_variant(f);
        }
        return;
    }
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8: {
        // A column of an integer type holds whole numbers only, unless its
        // declaration was damaged (a scale digit read as 0): its values are
        // then refused, never rounded. Oracle keeps no trailing zero digit,
        // so a digit past the exponent is a fraction.
        if (n.count > n.exponent + 1) {
            // For example, 12.5 has exponent 0 and 2 digits, so it is refused; 1200 has exponent 1
            // and 1 digit, so it is kept. The message shows the value when ole_decimal can hold
            // it, and otherwise the stream position.
            ole_decimal d;
            const std::string text =
                ole_decimal::make(n.negative, n.decimal_digits(), n.decimal_exponent(), d) == ole_number_status::ok
                    ? d.to_string()
                    : std::string("at ") + std::to_string(position);
            throw tk_exception(tk_format(ora_th_messages::fraction_not_kept, text), 0);
        }
        bool negative = false;
        std::uint64_t magnitude = 0;
        // A magnitude beyond 2^64 - 1 raises unexpected data. Half-up rounding is asked for only
        // for VT_I8.
        if (!number_to_integer(n, vartype == VT_I8, negative, magnitude))
            raise_unexpected(position);
        std::int64_t v = 0;
        bool ok = false;
        switch (vartype) {
        case VT_I1:
            // Each width is checked against its own signed range. A value out of range raises
            // unexpected data and leaves the variant unchanged.
            ok = fits(negative, magnitude, -128, 127, v);
            if (ok)
                value = ole_variant(static_cast<signed char>(v));
            break;
        case VT_I2:
            ok = fits(negative, magnitude, -32768, 32767, v);
            if (ok)
                value = ole_variant(static_cast<short>(v));
            break;
        case VT_I4:
            ok = fits(negative, magnitude, std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(), v);
            if (ok)
                value = ole_variant(static_cast<int>(v));
            break;
        default:
            ok = fits(negative, magnitude, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max(), v);
            if (ok)
                value = ole_variant(static_cast<long long>(v));
            break;
        }
        if (!ok)
            raise_unexpected(position);
        return;
    }
    default: {
        // VT_DECIMAL, and any other vartype routed here, becomes an exact decimal. make refuses
        // digits or exponents it cannot hold.
        ole_decimal d;
        if (ole_decimal::make(n.negative, n.decimal_digits(), n.decimal_exponent(), d) != ole_number_status::ok)
            raise_unexpected(position);
        value = ole_variant(std::move(d));
        return;
    }
    }
}

void ora_dump_reader_th::get_ieee_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length,
                                        std::int32_t ora_type)
{
    const std::int64_t position = stream.tell();
    // The bytes are consumed before the length check, so a wrong length still advances the stream
    // before it raises.
    const std::uint8_t* p = take(stream, length);
    const std::size_t want = ora_type == t_orcale_ftd::ora_binary_float ? 4 : 8;
    if (length != want)
        raise_unexpected(position);
    // Oracle keeps the order of the values in the bytes: a set top bit
    // marks a non-negative value, otherwise every bit is inverted.
    std::uint8_t b[8];
    // For example, 1.0f is stored as BF 80 00 00; clearing the top bit gives 3F800000. -1.0f is
    // stored as 40 7F FF FF, and inverting every bit gives BF800000.
    const bool flip = (p[0] & 0x80) == 0;
    for (std::size_t i = 0; i < want; ++i)
        b[i] = flip ? static_cast<std::uint8_t>(~p[i]) : p[i];
    if (!flip)
        b[0] &= 0x7F;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < want; ++i)
        bits = bits << 8 | b[i];
    if (want == 4) {
        std::uint32_t u = static_cast<std::uint32_t>(bits);
        float f;
        // memcpy reinterprets the assembled bits as a float without breaking aliasing rules.
        std::memcpy(&f, &u, 4);
        value = ole_variant(f);
    } else {
        double d;
        std::memcpy(&d, &bits, 8);
        value = ole_variant(d);
    }
}

// --- dates ------------------------------------------------------------------

void ora_dump_reader_th::get_datetime_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length)
{
    TK_TRACE(1, "ora_dump_reader_th::get_datetime_value (size=%d)", length);
    const std::int64_t position = stream.tell();
    const std::uint8_t* p = take(stream, length);
    // A DATE is exactly 7 bytes. Any other length is consumed and then reported as a date error.
    if (length != 7) {
        TK_TRACE(3, "Date reading error, pos: %I64d", position);
        throw tk_exception(ora_th_messages::date_error, 0);
    }
    decode_date(p, 0, value, position);
}

void ora_dump_reader_th::get_timestamp_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length)
{
    TK_TRACE(1, "ora_dump_reader_th::get_timestamp_value (size=%d)", length);
    const std::int64_t position = stream.tell();
    const std::uint8_t* p = take(stream, length);
    // 7: no fraction; 11: nanoseconds; 13: with time zone, whose date
    // bytes hold the UTC time: the instant, which the zone-bearing column
    // keeps as UTC.
    if (length != 7 && length != 11 && length != 13) {
        TK_TRACE(3, "Date reading error, pos: %I64d", position);
        throw tk_exception(ora_th_messages::date_error, 0);
    }
    int microsecond = 0;
    if (length >= 11) {
        // Bytes 7 to 10 hold nanoseconds, big-endian. A value of 1e9 or more is no fraction of a
        // second.
        std::uint32_t ns = static_cast<std::uint32_t>(p[7]) << 24 | static_cast<std::uint32_t>(p[8]) << 16 |
                           static_cast<std::uint32_t>(p[9]) << 8 | p[10];
        if (ns >= 1000000000u) {
            TK_TRACE(3, "Date reading error, pos: %I64d", position);
            throw tk_exception(ora_th_messages::date_error, 0);
        }
        // Nanoseconds are truncated, not rounded: 123456789 ns gives 123456 µs. Bytes 11 and 12 of
        // the 13-byte form are not read here.
        microsecond = static_cast<int>(ns / 1000);
    }
    decode_date(p, microsecond, value, position);
}

// --- text and bytes ---------------------------------------------------------

void ora_dump_reader_th::note_unknown_set(const std::uint8_t* p, std::size_t length, bool national)
{
    // Records the header's unknown charset id only once, only while that charset's class is 0, and
    // only for text that has a byte of 0x80 or above before its first NUL.
    const unsigned unknown = national ? info.unknown_ncharset : info.unknown_charset;
    if (unknown == 0 || m_unknown_set_text != 0 || (national ? info.ncharset_class : info.charset_class) != 0)
        return;
    // ASCII reads the same in every set the header could have meant.
    const std::uint8_t* end = p + strnlen(reinterpret_cast<const char*>(p), length);
    if (std::any_of(p, end, [](std::uint8_t b) { return b >= 0x80; }))
        m_unknown_set_text = unknown;
}

void ora_dump_reader_th::get_string_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length,
                                          std::int32_t ora_type)
{
    TK_TRACE(2, "ora_dump_reader_th::get_string_value");
    const std::uint8_t* p = take(stream, length);
    // NCHAR and NVARCHAR2 use the national charset fields of info; every other type uses the
    // database charset.
    const bool national = ora_type == t_orcale_ftd::ora_nchar || ora_type == t_orcale_ftd::ora_nvarchar2;
    value = ora_dump_reader::get_wstring(info, reinterpret_cast<const char*>(p), length, national);
    note_unknown_set(p, length, national);
    // 8-bit text ends at its first NUL; NULs that only pad it lose nothing.
    if ((national ? info.ncharset_class : info.charset_class) < 2) {
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(p, 0, length));
        if (nul && std::any_of(nul, p + length, [](std::uint8_t b) { return b != 0; }))
            m_text_cut = true;
    }
}

void ora_dump_reader_th::read_longraw_bytes(ora_dump_stream& stream, std::uint16_t length,
                                            std::vector<std::uint8_t>* out)
{
    // len_chunked selects the chunk framing, with no zero end. Any other length is a plain run of
    // that many bytes.
    if (length == len_chunked)
        read_chunks(stream, out, false);
    else
        consume(stream, out, length);
}

void ora_dump_reader_th::get_longraw_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length)
{
    TK_TRACE(1, "ora_dump_reader_th::get_longraw_value(%d)", length);
    std::vector<std::uint8_t> bytes;
    read_longraw_bytes(stream, length, &bytes);
    // The bytes are moved into the variant as a binary value.
    value.attach_binary(std::move(bytes));
}

void ora_dump_reader_th::read_long_bytes(ora_dump_stream& stream, std::uint16_t length,
                                         std::vector<std::uint8_t>* out)
{
    // A length of 0 returns before any limit check is made.
    if (length == 0)
        return;
    if (length == len_chunked)
        read_chunks(stream, out, false);
    else
        consume(stream, out, length);
}

void ora_dump_reader_th::get_long_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length,
                                        unsigned charset_id)
{
    TK_TRACE(1, "ora_dump_reader_th::get_long_value");
    // A length of 0 is a NULL LONG.
    if (length == 0) {
        value.clear();
        return;
    }
    std::vector<std::uint8_t> bytes;
    read_long_bytes(stream, length, &bytes);
    if (charset_id == 0)
        note_unknown_set(bytes.data(), bytes.size(), false);
    int code_page = 0;
    // From large_text_size bytes up, code-page text is converted straight to UTF-8 rather than to
    // a wide string.
    if (bytes.size() >= large_text_size && text_code_page(charset_id, code_page)) {
        // Kept as UTF-8: in wide characters the text would cost four times
        // its bytes. The old value goes first and the bytes as soon as the
        // text is made, so that no more than these two are held at once.
        value.clear();
        std::string text = ora_dump_reader::code_page_utf8(code_page, reinterpret_cast<const char*>(bytes.data()),
                                                           bytes.size());
        // Swapping with an empty vector releases the buffer's memory, which clear alone would
        // keep.
        std::vector<std::uint8_t>().swap(bytes);
        value.attach_utf8(std::move(text));
        return;
    }
    if (bytes.size() >= large_text_size && charset_id == 0 && info.charset_class == 1) {
        // A UTF-8 database's text is kept as it stands when it is well
        // formed: then the wide reading would give back the same bytes. Pairs
        // of encoded surrogates (CESU-8) and damaged bytes take the wide
        // reading, which joins or replaces them.
        const char* data = reinterpret_cast<const char*>(bytes.data());
        // The kept text stops at the first NUL, as the wide reading does.
        const std::string_view text(data, strnlen(data, bytes.size()));
        if (tk_utf8_well_formed(text)) {
            value.clear();
            std::string kept(text);
            std::vector<std::uint8_t>().swap(bytes);
            value.attach_utf8(std::move(kept));
            return;
        }
    }
    // Below the threshold, and for UTF-16 or badly formed UTF-8, the text is decoded to a wide
    // string. Charsets 871 and 873 are read big-endian here.
    value = charset_text(bytes.data(), bytes.size(), charset_id, utf16_order::big_endian);
}

void ora_dump_reader_th::get_xmltype_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length,
                                           unsigned charset_id)
{
    TK_TRACE(1, "ora_dump_reader_th::get_xmltype_value");
    const std::uint8_t* p = take(stream, length);
    // The value is the object's image, as in an object table's row, when
    // it frames as one: its header is 8 bytes only when the image's length
    // fits one byte, and longer documents would otherwise lose their text.
    if (const std::size_t start = xml_image_text_start(p, length)) {
        value = xml_text(p + start, length - start, charset_id);
        return;
    }
    // Otherwise an 8-byte header comes before the text.
    if (length <= 8) {
        value = std::wstring();
        return;
    }
    value = xml_text(p + 8, length - 8u, charset_id);
}

std::wstring ora_dump_reader_th::xml_text(const std::uint8_t* bytes, std::size_t count, unsigned charset_id) const
{
    const char* text = reinterpret_cast<const char*>(bytes);
    // Unlike charset_text, ids 871 and 873 are read here as UTF-8, through a temporary info of
    // class 1.
    if (charset_id == 871 || charset_id == 873) {
        dump_info utf8;
        utf8.charset_class = 1;
        return ora_dump_reader::get_wstring(utf8, text, count, false);
    }
    if (charset_id == 2000)
        return utf16_upto_zero(bytes, count, true);
    if (charset_id == 0)
        return ora_dump_reader::get_wstring(info, text, count, false);
    return code_page_text(bytes, count, charset_id);
}

template <typename Next>
void ora_dump_reader_th::append_lob_chunks(ora_dump_stream& stream, std::vector<std::uint8_t>* out, Next next)
{
    // The first size is read here. Each later size comes from next, which sees the size just
    // consumed and returns 0 to end the value.
    std::uint16_t size = read_u16le(stream);
    for (;;) {
        TK_TRACE(1, "chunk_size=%d", size);
        if (size == 0)
            break;
        consume(stream, out, size);
        size = next(size);
    }
}

void ora_dump_reader_th::read_lob_bytes(ora_dump_stream& stream, std::vector<std::uint8_t>* bytes)
{
    // The first u16 chooses the framing: 0 is empty, 0xFFFC is a stated total, 0xFFFA is a run of
    // repeated sizes, and any other value is the byte length of an inline value.
    const std::uint16_t type = read_u16le(stream);
    TK_TRACE(1, "chunk_type=%d", type);
    // Only a LOB that is not NULL has a value after the row, so chunk type 0
    // is an empty LOB: it stays empty bytes or empty text rather than
    // turning into NULL.
    if (type == 0) {
    } else if (type == 0xFFFC) {
        const std::uint8_t* p = take(stream, 8);
        std::uint64_t total = 0;
        for (int i = 7; i >= 0; --i)
            total = total << 8 | p[i];
        TK_TRACE(1, "Got blob_length=%I64d", static_cast<std::int64_t>(total));
        // A total beyond the section is damage: refuse it before reading.
        require(stream, total);
        // Once in its full size: growing by the chunks would copy the value
        // over and over and keep a half-size copy beside it at the end.
        if (bytes)
            bytes->reserve(static_cast<std::size_t>(total));
        std::uint64_t sum = 0;
        append_lob_chunks(stream, bytes, [&](std::uint16_t size) -> std::uint16_t {
            sum += size;
            // Each chunk of the stated-total form is preceded by its own u16 size. Reading stops
            // as soon as the sizes add up to the total.
            if (sum == total)
                return 0;
            if (sum > total) {
                consume(stream, bytes, size);
                return 0;
            }
            return read_u16le(stream);
        });
    } else if (type == 0xFFFA) {
        std::size_t repeats = 0;
        // This counts the 0xFFFA words after the first. The word that ends the run is consumed
        // with them, and then two bytes are passed over for each word counted.
        while (read_u16le(stream) == 0xFFFA)
            ++repeats;
        skip(stream, 2 * repeats);
        // The size repeats before each chunk; the first that differs is
        // the size of the last one.
        append_lob_chunks(stream, bytes, [&](std::uint16_t size) -> std::uint16_t {
            const std::uint16_t next = read_u16le(stream);
            if (next == size)
                return size;
            consume(stream, bytes, next);
            return 0;
        });
    } else {
        // Here type is itself the byte length of the value.
        consume(stream, bytes, type);
    }
}

void ora_dump_reader_th::get_blob_value(ole_variant& value, ora_dump_stream& stream, VARTYPE vartype,
                                        unsigned charset_id)
{
    TK_TRACE(1, "ora_dump_reader_th::get_blob_value");
    std::vector<std::uint8_t> bytes;
    read_lob_bytes(stream, &bytes);
    // Text LOBs are decoded with a UTF-16 order chosen by swap_utf8_lob(). Every other vartype
    // keeps the raw bytes as a binary value.
    if (vartype == VT_BSTR) {
        TK_TRACE(1, "type == VT_BSTR, cp=%04X", charset_id);
        if (charset_id == 0)
            note_unknown_set(bytes.data(), bytes.size(), false);
        value = charset_text(bytes.data(), bytes.size(), charset_id,
                             swap_utf8_lob() ? utf16_order::big_endian : utf16_order::little_endian);
    } else {
        value.attach_binary(std::move(bytes));
    }
}

// --- the dispatcher -----------------------------------------------------------

void ora_dump_reader_th::get_ole_value(ole_variant& value, VARTYPE vartype, std::int32_t ora_type,
                                       ora_dump_stream& stream, std::uint16_t length)
{
    TK_TRACE(1, "ora_dump_reader_th::get_ole_value(vartype=%d,oratype=%d,size=%d)", vartype, ora_type, length);
    // BINARY_FLOAT and BINARY_DOUBLE are decoded from their IEEE bytes whatever the vartype.
    if (ora_type == t_orcale_ftd::ora_binary_float || ora_type == t_orcale_ftd::ora_binary_double) {
        get_ieee_value(value, stream, length, ora_type);
        return;
    }
    switch (vartype) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_R4:
    case VT_R8:
    case VT_DECIMAL:
        get_floating_value(value, stream, length, vartype);
        return;
    case VT_DATE:
        // A VT_DATE column of any other Oracle type falls through to the second switch, where it
        // is skipped and cleared.
        if (ora_type == t_orcale_ftd::ora_date) {
            get_datetime_value(value, stream, length);
            return;
        }
        if (ora_type == t_orcale_ftd::ora_timestamp || ora_type == t_orcale_ftd::ora_timestamp_tz) {
            get_timestamp_value(value, stream, length);
            return;
        }
        break;
    case VT_BSTR:
        // Any VT_BSTR column is decoded as text of the given length, whatever its Oracle type.
        get_string_value(value, stream, length, ora_type);
        return;
    case VT_BLOB:
    case VT_BYTE_ARRAY:
        break;
    default:
        // No decoder: the value's bytes are passed so the row stays framed.
        skip(stream, length);
        value.clear();
        throw tk_exception(ora_th_messages::unknown_field_type, 0);
    }
    switch (ora_type) {
    case t_orcale_ftd::ora_blob:
        // A BLOB decoded here only when it is chunked. Any other length falls through and is
        // skipped and cleared.
        if (length == len_chunked) {
            get_longraw_value(value, stream, length);
            return;
        }
        break;
    case t_orcale_ftd::ora_bfile:
    case t_orcale_ftd::ora_raw:
    case t_orcale_ftd::ora_long_raw:
    case t_orcale_ftd::ora_sdo_geometry:
    case t_orcale_ftd::ora_collection:
    case t_orcale_ftd::ora_array:
    case t_orcale_ftd::ora_unknown:
        get_longraw_value(value, stream, length);
        return;
    case t_orcale_ftd::ora_long:
        TK_TRACE(1, "Got __LONG!");
        get_string_value(value, stream, length, ora_type);
        return;
    default:
        break;
    }
    // A chunked marker on any type not listed consumes no bytes here.
    skip(stream, length == len_chunked ? 0 : length);
    value.clear();
}

void ora_dump_reader_th::skip_ole_value(VARTYPE vartype, std::int32_t ora_type, ora_dump_stream& stream,
                                        std::uint16_t length)
{
    // The consumption of get_ole_value, branch by branch.
    if (ora_type == t_orcale_ftd::ora_binary_float || ora_type == t_orcale_ftd::ora_binary_double) {
        // Every branch consumes what the matching branch of get_ole_value does. Only an unknown
        // vartype differs: it is skipped without the throw.
        skip(stream, length);
        return;
    }
    switch (vartype) {
    case VT_DATE:
        if (ora_type == t_orcale_ftd::ora_date || ora_type == t_orcale_ftd::ora_timestamp ||
            ora_type == t_orcale_ftd::ora_timestamp_tz) {
            skip(stream, length);
            return;
        }
        break;
    case VT_BLOB:
    case VT_BYTE_ARRAY:
        break;
    default:
        // Numbers, text and unknown vartypes all take exactly length bytes, as their decoders do.
        skip(stream, length);
        return;
    }
    switch (ora_type) {
    case t_orcale_ftd::ora_blob:
        if (length == len_chunked) {
            read_longraw_bytes(stream, length, nullptr);
            return;
        }
        break;
    case t_orcale_ftd::ora_bfile:
    case t_orcale_ftd::ora_raw:
    case t_orcale_ftd::ora_long_raw:
    case t_orcale_ftd::ora_sdo_geometry:
    case t_orcale_ftd::ora_collection:
    case t_orcale_ftd::ora_array:
    case t_orcale_ftd::ora_unknown:
        read_longraw_bytes(stream, length, nullptr);
        return;
    case t_orcale_ftd::ora_long:
        skip(stream, length);
        return;
    default:
        break;
    }
    skip(stream, length == len_chunked ? 0 : length);
}

// --- field descriptions and records ---------------------------------------------

t_orcale_ftd* ora_dump_reader_th::entry_column(udb_schema& schema, std::size_t entry) const
{
    // Maps a field description to a column through the INSERT column names. It returns null when
    // the index has no name, when the name matches no column, or when the column is not a
    // t_orcale_ftd.
    if (entry >= m_field_names.size()) {
        TK_TRACE(2, "Field description #%d has no INSERT column", static_cast<int>(entry));
        return nullptr;
    }
    int idx = find_column(schema, m_field_names[entry]);
    if (idx < 0) {
        TK_WTRACE(2, L"Field description #%d names no column: '%s'", static_cast<int>(entry), m_field_names[entry]);
        return nullptr;
    }
    return dynamic_cast<t_orcale_ftd*>(schema[static_cast<std::size_t>(idx)]);
}

void ora_dump_reader_th::refine_unknown(udb_schema& schema, std::size_t entry, std::uint16_t code,
                                        std::uint16_t size) const
{
    // Codes 58 and 121 to 123 never change a column's type.
    if (code == 58 || (code >= 121 && code <= 123))
        return;
    t_orcale_ftd* c = entry_column(schema, entry);
    // Only a column still of unknown type takes its type from the description, so declared types
    // are never overwritten.
    if (!c || c->ora_type != t_orcale_ftd::ora_unknown)
        return;
    const std::int32_t type = t_orcale_ftd::native2oratype(code, c->charset_id);
    // ora_none means native2oratype has no type for the code, and the column is left as it was.
    if (type == t_orcale_ftd::ora_none)
        return;
    TK_WTRACE(2, L"Column '%s' takes the type of its field description (code %d)", c->name, static_cast<int>(code));
    c->ora_type = type;
    // Without a declared precision a NUMBER stays an exact decimal. The
    // sizes are the ones the definition gives these types: text and RAW
    // take the description's.
    c->vartype = t_orcale_ftd::ora2oletype(type, size, 0, 0, c->charset_id);
    switch (type) {
    case t_orcale_ftd::ora_varchar2:
    case t_orcale_ftd::ora_nvarchar2:
    case t_orcale_ftd::ora_char:
    case t_orcale_ftd::ora_nchar:
    case t_orcale_ftd::ora_raw:
        c->size = size;
        break;
    case t_orcale_ftd::ora_float:
    case t_orcale_ftd::ora_binary_float:
        c->size = 4;
        break;
    case t_orcale_ftd::ora_number:
    case t_orcale_ftd::ora_date:
    case t_orcale_ftd::ora_binary_double:
        c->size = 8;
        break;
    default:
        c->size = 0;
        break;
    }
    // apply_reserved(0, 0) is called after the type and size are set.
    c->apply_reserved(0, 0);
}

std::vector<ora_dump_reader_th::field_entry> ora_dump_reader_th::read_entries(ora_dump_stream& stream,
                                                                              bool skip_text_extra,
                                                                              bool trace_entries)
{
    // Each entry is a u16 code and a u16 size. With skip_text_extra, codes 1 and 96 are each
    // followed by 4 more bytes.
    const std::uint16_t n = read_u16le(stream);
    // Each entry takes at least 4 bytes: a damaged count allocates nothing
    // beyond what the section holds.
    require(stream, 4u * n);
    std::vector<field_entry> entries(n);
    for (std::uint16_t i = 0; i < n; ++i) {
        entries[i].code = read_u16le(stream);
        entries[i].size = read_u16le(stream);
        if (trace_entries)
            TK_TRACE(1, "Skip field #%d, type=%d, size=%d", i, entries[i].code, entries[i].size);
        if (skip_text_extra && (entries[i].code == 1 || entries[i].code == 96)) {
            skip(stream, 4);
            TK_TRACE(1, "Skip field #%d, new position: %I64d", i, stream.tell());
        }
    }
    // The entries are returned in the order of the field descriptions.
    return entries;
}

std::unique_ptr<udb_record> ora_dump_reader_th::blank_record(const udb_schema& schema)
{
    auto record = std::make_unique<udb_record>();
    record->reserve(schema.size());
    // There is one field per schema slot, in order. A null slot gives an empty name and size 0,
    // and every value starts as an empty variant.
    for (const t_ftd* column : schema)
        record->emplace_back(column ? column->name : std::wstring(), column ? column->size : 0, ole_variant());
    return record;
}
