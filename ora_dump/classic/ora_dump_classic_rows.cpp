// The row framing of classic export dumps: the decoder of each generation,
// the 2-byte column lengths with their slides, the block's end marker, and
// one row read into a record through the value decoders.
#include "ora_dump_reader_th.h"

#include "ora_dump_reader_th_10.h"
#include "ora_dump_reader_th_7.h"
#include "ora_dump_reader_th_8.h"
#include "ora_dump_reader_th_9.h"
#include "ora_dump_stream.h"
#include "t_orcale_ftd.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_unicode.h"
#include "udb_record.h"
#include "udb_schema.h"

#include <bit>
#include <cstring>
#include <optional>

namespace {

// Raised when a row's next length, or a value with the two bytes after it, would reach past the
// limit, or when the stream has failed or stands at position 0; read_row treats each of these as
// the end of the readable data.
[[noreturn]] void raise_eof()
{
    throw ora_framing_error(ora_th_messages::eof_reached);
}

// A row's lengths are little-endian pairs; one load of the pair keeps the
// walk's chain from length to the next position short.
inline std::uint16_t load_le16(const std::uint8_t* p)
{
    // On a little-endian machine the copied pair is already the value; elsewhere it is assembled
    // by hand. Either way the bytes 34 12 give 0x1234.
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
}

// How far past a row's values the bytes a shortened length left over are
// looked for, and how much of the block after them is seen.
constexpr std::int64_t stray_reach = 64 * 1024;

}  // namespace

// A tally of the rows that skip_plain_rows stepped over, shared by every reader; relaxed order is
// enough because nothing else is ordered by it.
std::atomic<std::uint64_t> ora_dump_reader_th::plain_rows_stepped{0};

// Chooses the row decoder by export generation and returns nullptr for any version it does not
// know. Every decoder it returns has had its skip flag reset.
std::unique_ptr<ora_dump_reader_th> ora_dump_reader_th::create(int version, const std::string& header_text)
{
    TK_TRACE(2, "ora_dump_reader_th::create(%d)", version);
    std::unique_ptr<ora_dump_reader_th> th;
    switch (version) {
    case 7:
        th = std::make_unique<ora_dump_reader_th_7>();
        break;
    case 8: {
        // Reads up to three dot-separated numbers of at most two digits after "EXPORT:V" and stops
        // at the first missing piece, so parts not found stay 0. "EXPORT:V08.01.07" gives 8, 1, 7;
        // "EXPORT:V08.00" gives 8, 0, 0.
        int numbers[3] = {0, 0, 0};
        std::size_t at = header_text.find("EXPORT:V");
        if (at != std::string::npos) {
            std::size_t p = at + 8;
            for (int k = 0; k < 3; ++k) {
                if (k > 0) {
                    if (p >= header_text.size() || header_text[p] != '.')
                        break;
                    ++p;
                }
                int digits = 0;
                int value = 0;
                while (digits < 2 && p < header_text.size() && header_text[p] >= '0' && header_text[p] <= '9') {
                    value = value * 10 + (header_text[p] - '0');
                    ++p;
                    ++digits;
                }
                if (digits == 0)
                    break;
                numbers[k] = value;
            }
        }
        th = std::make_unique<ora_dump_reader_th_8>(numbers[0], numbers[1], numbers[2]);
        break;
    }
    case 9:
        th = std::make_unique<ora_dump_reader_th_9>();
        break;
    // exp of releases 18 to 23 writes the layout of release 12 after the
    // header.
    case 10:
    case 11:
    case 12:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
        th = std::make_unique<ora_dump_reader_th_10>();
        break;
    default:
        return nullptr;
    }
    th->reset_skip_flag();
    return th;
}

// Whether a 2-byte length is plausible for the column. Service codes always pass, and so does any
// length when there is no column. Otherwise the column's type bounds it: a VARCHAR2 of size 10
// accepts up to 40 bytes when charset_class is 1 and up to 10 otherwise, and an NCHAR of size 10
// accepts up to 30 or 20.
bool ora_dump_reader_th::check_length(const t_orcale_ftd* column, std::uint16_t length) const
{
    TK_TRACE(1, "ora_dump_reader_th::check_length(%d)", length);
    switch (length) {
    case 0xFFF0:
    case 0xFFFA:
    case 0xFFFC:
    case len_chunked:
    case len_null:
        TK_TRACE(1, "Length is a service code");
        return true;
    default:
        break;
    }
    if (!column)
        return true;
    TK_TRACE(1, "fld->ora_type=%d", column->ora_type);
    switch (column->ora_type) {
    case t_orcale_ftd::ora_number:
    case t_orcale_ftd::ora_float:
        return length < 22;
    case t_orcale_ftd::ora_char:
    case t_orcale_ftd::ora_varchar2: {
        // AL32UTF8 takes up to 4 bytes per character.
        std::uint64_t most = static_cast<std::uint64_t>(column->size) * (info.charset_class == 1 ? 4 : 1);
        TK_TRACE(1, "Checking CHAR/VARCHAR: fld->size=%d, length=%d", column->size, length);
        return length <= most;
    }
    case t_orcale_ftd::ora_nchar:
    case t_orcale_ftd::ora_nvarchar2: {
        std::uint64_t most = static_cast<std::uint64_t>(column->size) * (info.ncharset_class == 1 ? 3 : 2);
        TK_TRACE(1, "Checking NCHAR/NVARCHAR: fld->size=%d, length=%d", column->size, length);
        return length <= most;
    }
    case t_orcale_ftd::ora_date:
        return length == 7;
    case t_orcale_ftd::ora_timestamp:
    case t_orcale_ftd::ora_timestamp_tz:
        return length == 7 || length == 11 || length == 13;
    case t_orcale_ftd::ora_binary_float:
        return length == 4;
    case t_orcale_ftd::ora_binary_double:
        return length == 8;
    default:
        return true;
    }
}

// Reads a column's length. The end marker rewinds the stream so the caller still stands on it; 0
// is consumed. A length that check_length rejects is slid by one byte, up to twice, taking the
// next byte as the high byte. For a NUMBER, the bytes 41 05 00 first read as 0x0541 and are
// rejected; after one slide they read as 0x0005, so the stray 0x41 is stepped over and m_slid_at
// records where the first slide began.
std::uint16_t ora_dump_reader_th::get_field_length(ora_dump_stream& stream, const t_orcale_ftd* column)
{
    const std::int64_t start = stream.tell();
    std::uint16_t length = read_u16le(stream);
    if (length == len_end) {
        stream.seek(start);
        return len_end;
    }
    if (length == 0)
        return 0;
    for (int slides = 0; !check_length(column, length); ++slides) {
        if (slides == 2 || stream.tell() >= limit(stream))
            throw ora_framing_error(tk_format(ora_th_messages::unexpected_data, start));
        const int b = stream.get();
        if (b < 0)
            throw ora_framing_error(tk_format(ora_th_messages::unexpected_data, start));
        length = static_cast<std::uint16_t>((length >> 8) | (b << 8));
        if (m_slid_at < 0)
            m_slid_at = start;
    }
    return length;
}

// Peeks for the FF FF that ends a block and returns the stream to where it was, whether or not the
// read succeeded.
bool ora_dump_reader_th::check_for_eof(ora_dump_stream& stream)
{
    const std::int64_t start = stream.tell();
    TK_TRACE(1, "streampos_start=%I64d", start);
    std::uint8_t b[2];
    bool eof = stream.read(b, 2) == 2 && b[0] == 0xFF && b[1] == 0xFF;
    stream.seek(start);
    TK_TRACE(1, "b_eof=%d", eof ? 1 : 0);
    return eof;
}

// Rebuilds the slots only when the schema's generation has changed. It throws if a dumped field
// name has no column. plain_slots marks the columns whose bytes are just a length followed by the
// value. short_lengths holds four 64-bit words per column, with bit l set when check_length
// accepts length l for l from 1 to 255, so length 100 is bit 36 of the column's word 1; length 0
// is never set.
void ora_dump_reader_th::map_columns(const udb_schema& schema)
{
    if (slots_valid && slots_schema == schema.generation())
        return;
    slots.clear();
    slots.reserve(m_field_names.size());
    for (const std::wstring& name : m_field_names) {
        int idx = find_column(schema, name);
        if (idx < 0)
            throw tk_exception(std::wstring(ora_th_messages::unknown_insert_name) + name, 1);
        column_slot s;
        s.index = idx;
        s.column = dynamic_cast<const t_orcale_ftd*>(schema[static_cast<std::size_t>(idx)]);
        slots.push_back(s);
    }
    if (!slots.empty() && slots.back().column && slots.back().column->row_object)
        slots.back().to_row_end = true;
    plain_slots.clear();
    short_lengths.clear();
    for (const column_slot& s : slots) {
        const t_orcale_ftd* c = s.column;
        const std::int32_t t = c ? c->ora_type : t_orcale_ftd::ora_none;
        const VARTYPE vt = c ? c->vartype : VT_NULL;
        bool plain = t != t_orcale_ftd::ora_blob && t != t_orcale_ftd::ora_clob && t != t_orcale_ftd::ora_bfile &&
                     t != t_orcale_ftd::ora_sdo_geometry && t != t_orcale_ftd::ora_unknown &&
                     t != t_orcale_ftd::ora_long && vt != VT_BLOB && vt != VT_BYTE_ARRAY && !(c && c->row_object);
        // A column whose variant type is a date but whose Oracle type is none of these is left to
        // the full decoder, not the plain walk.
        if (vt == VT_DATE && t != t_orcale_ftd::ora_date && t != t_orcale_ftd::ora_timestamp &&
            t != t_orcale_ftd::ora_timestamp_tz && t != t_orcale_ftd::ora_binary_float &&
            t != t_orcale_ftd::ora_binary_double)
            plain = false;
        plain_slots.push_back(plain ? 1 : 0);
        std::uint64_t words[4] = {0, 0, 0, 0};
        for (std::uint16_t l = 1; l < 256; ++l)
            if (check_length(c, l))
                words[l >> 6] |= std::uint64_t{1} << (l & 63);
        short_lengths.insert(short_lengths.end(), std::begin(words), std::end(words));
    }
    slots_schema = schema.generation();
    slots_valid = true;
}

// Fills one value from its length. A BLOB or CLOB whose bytes are neither chunked nor wanted
// inline (skip flag 0) has those bytes skipped and the value cleared, and queue_lob is set so
// read_row reads the value from the LOB data after the row.
void ora_dump_reader_th::decode_column(ole_variant& value, const column_slot& slot, ora_dump_stream& stream,
                                       std::uint16_t length, bool& queue_lob)
{
    const t_orcale_ftd* c = slot.column;
    const std::int32_t ora_type = c ? c->ora_type : t_orcale_ftd::ora_none;
    const VARTYPE vartype = c ? c->vartype : VT_NULL;
    const unsigned charset_id = c ? c->charset_id : 0;
    switch (ora_type) {
    case t_orcale_ftd::ora_blob:
        TK_TRACE(1, "Got BLOB/CLOB");
        // With the skip flag set the row's bytes are the whole value.
        if (length == len_chunked || m_skip_blob_flag != 0) {
            get_longraw_value(value, stream, length);
        } else {
            skip(stream, length);
            value.clear();
            queue_lob = true;
        }
        return;
    case t_orcale_ftd::ora_clob:
        TK_TRACE(1, "Got BLOB/CLOB");
        if (length == len_chunked) {
            get_long_value(value, stream, length, charset_id);
        } else if (m_skip_blob_flag != 0) {
            get_string_value(value, stream, length,
                             charset_id == t_orcale_ftd::national_charset ? t_orcale_ftd::ora_nvarchar2
                                                                          : t_orcale_ftd::ora_varchar2);
        } else {
            skip(stream, length);
            value.clear();
            queue_lob = true;
        }
        return;
    case t_orcale_ftd::ora_bfile:
    case t_orcale_ftd::ora_sdo_geometry:
    case t_orcale_ftd::ora_unknown:
        get_longraw_value(value, stream, length);
        return;
    case t_orcale_ftd::ora_long:
        get_long_value(value, stream, length, charset_id);
        return;
    case t_orcale_ftd::ora_xmltype:
        TK_TRACE(1, "Got XMLTYPE");
        if (c->row_object)
            get_xml_document_value(value, stream, length, slot.to_row_end, charset_id);
        else
            get_xmltype_value(value, stream, length, charset_id);
        return;
    default:
        get_ole_value(value, vartype, ora_type, stream, length);
        return;
    }
}

// Must consume exactly the bytes decode_column does, so that skip_row and get_record reach the
// same next position; a change to either one needs the same change in the other.
void ora_dump_reader_th::skip_column(const column_slot& slot, ora_dump_stream& stream, std::uint16_t length,
                                     bool& queue_lob)
{
    // The consumption of decode_column, branch by branch.
    const t_orcale_ftd* c = slot.column;
    const std::int32_t ora_type = c ? c->ora_type : t_orcale_ftd::ora_none;
    const VARTYPE vartype = c ? c->vartype : VT_NULL;
    switch (ora_type) {
    case t_orcale_ftd::ora_blob:
        if (length == len_chunked || m_skip_blob_flag != 0) {
            read_longraw_bytes(stream, length, nullptr);
        } else {
            skip(stream, length);
            queue_lob = true;
        }
        return;
    case t_orcale_ftd::ora_clob:
        if (length == len_chunked) {
            read_long_bytes(stream, length, nullptr);
        } else if (m_skip_blob_flag != 0) {
            skip(stream, length);
        } else {
            skip(stream, length);
            queue_lob = true;
        }
        return;
    case t_orcale_ftd::ora_bfile:
    case t_orcale_ftd::ora_sdo_geometry:
    case t_orcale_ftd::ora_unknown:
        read_longraw_bytes(stream, length, nullptr);
        return;
    case t_orcale_ftd::ora_long:
        read_long_bytes(stream, length, nullptr);
        return;
    case t_orcale_ftd::ora_xmltype:
        if (c->row_object)
            read_xml_document(stream, length, slot.to_row_end, nullptr);
        else
            skip(stream, length);
        return;
    default:
        skip_ole_value(vartype, ora_type, stream, length);
        return;
    }
}

// Returns nullptr when the row ends early, at an end marker or a zero length. A value's failure is
// thrown only after the whole row is read, so the row's bytes are all consumed before the caller
// sees the error.
std::unique_ptr<udb_record> ora_dump_reader_th::get_record(ora_dump_stream& stream, const udb_schema& schema,
                                                           std::int64_t end_pos, std::int64_t& next_pos)
{
    TK_TRACE(1, "ora_dump_reader_th::get_record");
    map_columns(schema);
    std::unique_ptr<udb_record> record = blank_record(schema);
    std::optional<tk_exception> first_failure;
    if (!read_row(stream, end_pos, next_pos, record.get(), first_failure))
        return nullptr;
    if (first_failure)
        throw *first_failure;
    return record;
}

// Steps over one row without building a record and ignores value failures; returns the next row's
// position, or -1 when the row ended early.
std::int64_t ora_dump_reader_th::skip_row(ora_dump_stream& stream, const udb_schema& schema, std::int64_t end_pos)
{
    std::int64_t next_pos = -1;
    std::optional<tk_exception> no_failure;
    map_columns(schema);
    read_row(stream, end_pos, next_pos, nullptr, no_failure);
    return next_pos;
}

// Walks the columns in dump order, reads each length, and decodes or skips each value. It then
// checks that the end marker follows the values, reads any queued LOB values, and sets next_pos
// past the row's trailing 00 00. It returns false only when a length is the end marker or zero.
bool ora_dump_reader_th::read_row(ora_dump_stream& stream, std::int64_t end_pos, std::int64_t& next_pos,
                                  udb_record* values, std::optional<tk_exception>& first_failure)
{
    next_pos = -1;
    m_end_pos = end_pos;
    TK_TRACE(1, "Reading at position: %I64d", stream.tell());

    const std::int64_t lim = limit(stream);
    // Empty unless the row has LOB values after it: no allocation then.
    std::vector<std::size_t> lobs;
    m_slid_at = -1;
    bool slid_reported = false;
    bool last_chunked = false;

    for (std::size_t i = 0; i < slots.size(); ++i) {
        const column_slot& slot = slots[i];
        TK_WTRACE(1, L"Processing field #%d: '%s'", static_cast<int>(i), m_field_names[i]);
        const std::int64_t pos = stream.tell();
        TK_TRACE(1, "pos=%I64d, filesize=%I64d", pos, info.dump_length);
        // Fewer than two bytes before the limit leave no room for a length.
        if (pos == 0 || stream.failed() || pos > lim || lim - pos < 2)
            raise_eof();
        const std::uint16_t length = get_field_length(stream, slot.column);
        TK_TRACE(1, "GOT FIELD SIZE: %d", length);
        // A field that ends before the next length starts left bytes that
        // a slid length stepped over: the row's lengths do not frame it,
        // whatever its values read as.
        if (m_slid_at >= 0 && !slid_reported && values) {
            slid_reported = true;
            if (!first_failure)
                first_failure = tk_exception(
                    tk_format(ora_th_messages::fields_apart, tk_wide_to_utf8(m_field_names[i]), m_slid_at), 0);
        }
        // get_field_length has rewound to the marker, so the caller finds it again at the stream's
        // position.
        if (length == len_end) {
            TK_TRACE(3, "WARNING: unexpected EOR(1) at position %I64d", pos);
            return false;
        }
        if (length == 0) {
            TK_TRACE(3, "WARNING: unexpected EOR(2) at position %I64d", pos);
            return false;
        }
        // Set again for every column, null ones included, so it is true only when the last column
        // read was chunked; chunked values frame themselves, so the stray check below is skipped
        // for them.
        last_chunked = length == len_chunked;
        if (length == len_null) {
            TK_TRACE(1, "Got NULL-value");
            continue;
        }
        // The value and the two bytes after it must end by the limit: with the limit at 1000 and
        // the stream at 900, a length of 99 needs 1001 and raises.
        if (length != len_chunked && stream.tell() + length + 2 > lim)
            raise_eof();
        bool queue_lob = false;
        if (values) {
            ole_variant& value = (*values)[static_cast<std::size_t>(slot.index)];
            // The value's bytes are consumed even when it fails: the row goes on.
            decode_value(value, first_failure, [&] {
                try {
                    decode_column(value, slot, stream, length, queue_lob);
                } catch (const ora_value_damage& e) {
                    throw tk_exception(
                        tk_format(ora_th_messages::in_column, tk_wide_to_utf8(m_field_names[i]), e.message), 0);
                }
            });
            // Only the first column read after m_text_cut is set is named.
            if (m_text_cut && m_text_cut_column.empty())
                m_text_cut_column = m_field_names[i];
        } else {
            skip_column(slot, stream, length, queue_lob);
        }
        if (queue_lob)
            lobs.push_back(i);
    }

    // A value whose length was made shorter leaves its last bytes before
    // the row's end marker, where a silent reading would step over them:
    // the row's fields do not line up. Chunks frame themselves, and LOB
    // values after the row keep their own framing.
    if (lobs.empty() && !last_chunked && !slots.empty()) {
        const std::int64_t values_end = stream.tell();
        // The gap argument tells marker_after_stray whether rows of this export carry the 2-byte
        // gap before LOB data.
        const std::int64_t marker = marker_after_stray(stream, m_skip_blob_flag == 0 && skip_lob_gap());
        // Stray bytes lie between the values and the marker; the stream is moved to the marker so
        // that the row's end is read from there.
        if (marker != values_end) {
            if (values && !first_failure)
                first_failure = tk_exception(tk_format(ora_th_messages::value_before_mark,
                                                       tk_wide_to_utf8(m_field_names[slots.size() - 1]), values_end,
                                                       marker),
                                             0);
            stream.seek(marker);
        }
    }

    TK_TRACE(1, ">>> iterate through possible blobs (1)");
    TK_TRACE(1, "BLOBs count (blbs_count)=%d, m_skip_blob_flag=%d", static_cast<int>(lobs.size()), m_skip_blob_flag);
    // LOB data follows the row only when the skip flag is 0. It comes after the optional 2-byte
    // gap, one value for each queued column in column order.
    if (m_skip_blob_flag == 0) {
        if (skip_lob_gap()) {
            TK_TRACE(1, "Skip 2 bytes...");
            skip(stream, 2);
        }
        for (std::size_t k = 0; k < lobs.size(); ++k) {
            TK_TRACE(1, "Processing LOB #%d", static_cast<int>(k));
            const column_slot& slot = slots[lobs[k]];
            if (!values) {
                read_lob_bytes(stream, nullptr);
                continue;
            }
            const std::size_t idx = static_cast<std::size_t>(slot.index);
            const VARTYPE vt = slot.column ? slot.column->vartype : VT_BLOB;
            get_blob_value((*values)[idx], stream, vt == VT_BSTR ? VT_BSTR : VT_BLOB,
                           slot.column ? slot.column->charset_id : 0);
            (*values)[idx].size = 0;
        }
    }

    // When more than two bytes remain, a trailing 00 00 is consumed; the stream is always returned
    // to next_pos, so it stands at the next row either way.
    next_pos = stream.tell();
    if (lim - next_pos > 2) {
        std::uint8_t b[2];
        if (stream.read(b, 2) == 2) {
            TK_TRACE(1, "End of record: %04X", b[0] | b[1] << 8);
            if (b[0] == 0 && b[1] == 0) {
                TK_TRACE(1, "Found 00 00, skip it");
                next_pos += 2;
            }
        }
        stream.seek(next_pos);
    }
    return true;
}

// Returns where the row's end marker stands: values_end when the bytes after the values look
// sound, or else the first 00 00 within stray_reach after which the block still frames rows.
std::int64_t ora_dump_reader_th::marker_after_stray(ora_dump_stream& stream, bool gap)
{
    const std::int64_t values_end = stream.tell();
    const std::int64_t lim = limit(stream);
    std::size_t available = 0;
    const std::uint8_t* p = lim - values_end >= 2 ? stream.view(2, available) : nullptr;
    if (!p || available < 2)
        return values_end;
    // A 00 00 right after the values is the marker itself.
    const std::uint16_t first = load_le16(p);
    if (first == 0)
        return values_end;
    // Exports that end no row with the marker write the next row, or the
    // block's end marker, right after the values; those sound rows never
    // need a slide for their first length.
    if (!gap && (first == len_end || check_length(slots[0].column, first)))
        return values_end;
    // Bytes that no sound row leaves there: the block after them is seen.
    p = stream.view(static_cast<std::size_t>(2 * stray_reach), available);
    if (!p || available < 2)
        return values_end;
    // b[k] is the byte at position k, seen up to stop.
    const std::uint8_t* b = p - values_end;
    const std::int64_t stop = std::min(lim, values_end + static_cast<std::int64_t>(available));
    // The first 00 00 after which the block goes on ends the stray bytes.
    const std::int64_t reach = std::min(stop - 1, values_end + stray_reach);
    // The scan starts one byte on, since the pair at values_end was already found not to be 00 00;
    // memchr jumps from zero byte to zero byte.
    for (std::int64_t at = values_end + 1; at < reach; ++at) {
        const void* zero = std::memchr(b + at, 0, static_cast<std::size_t>(reach - at));
        if (!zero)
            break;
        at = static_cast<const std::uint8_t*>(zero) - b;
        if (b[at + 1] != 0)
            continue;
        std::int64_t after = at + 2;
        // A row that has the gap may end with a second marker.
        if (gap && after + 2 <= stop && b[after] == 0 && b[after + 1] == 0)
            after += 2;
        if (block_goes_on_at(b, after, stop, lim, gap))
            return at;
    }
    return values_end;
}

// Walks what would be the next row from at, using only lengths. FF FF, a length it cannot walk
// past (a service code or a value that is not plain), a zero end marker, or a start the next row
// may have all count as framing; an unacceptable length does not. When the view runs out, the
// result is true only if more of the table lies beyond it.
bool ora_dump_reader_th::block_goes_on_at(const std::uint8_t* b, std::int64_t at, std::int64_t stop,
                                          std::int64_t lim, bool gap) const
{
    // Past what is seen, what was seen framed; past the table, nothing does.
    const bool unseen = stop < lim;
    if (at + 2 > stop)
        return unseen;
    if (b[at] == 0xFF && b[at + 1] == 0xFF)
        return true;
    std::int64_t pos = at;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (pos + 2 > stop)
            return unseen;
        const std::uint16_t length = load_le16(b + pos);
        pos += 2;
        if (length == len_null)
            continue;
        if (length == 0 || length == len_end || !check_length(slots[i].column, length))
            return false;
        // Codes of 0xFFF0 and above, other than null, frame themselves as the reader decodes them,
        // so the walk stops here and accepts.
        if (length >= 0xFFF0 || !plain_slots[i])
            return true;
        pos += length;
    }
    if (pos + 2 > stop)
        return unseen;
    const std::uint16_t end = load_le16(b + pos);
    if (end == 0)
        return true;
    return !gap && (end == len_end || check_length(slots[0].column, end));
}

// Steps over up to max_rows rows inside a 256 KiB view without decoding, and only when every
// column is plain. It stops at the first row that needs anything read_row would do beyond plain
// lengths. It returns the position of the first row not stepped over, with the stream moved there,
// and sets at_end when FF FF is met.
std::int64_t ora_dump_reader_th::skip_plain_rows(ora_dump_stream& stream, const udb_schema& schema,
                                                 std::int64_t end_pos, std::size_t max_rows, bool& at_end)
{
    at_end = false;
    map_columns(schema);
    m_end_pos = end_pos;
    const std::int64_t lim = limit(stream);
    std::int64_t row = stream.tell();
    std::size_t available = 0;
    const std::uint8_t* p = stream.view(256 * 1024, available);
    if (!p || row <= 0)
        return row;
    // b[k] is the byte at position k; the window ends at stop.
    const std::uint8_t* b = p - row;
    const std::int64_t stop = row + static_cast<std::int64_t>(available);
    // Below here, read_row neither raises nor leaves the window: a length
    // and its bytes end by value_stop, two more bytes end by field_stop.
    const std::int64_t field_stop = std::min(stop, lim) - 2;
    const std::int64_t value_stop = std::min(stop, lim - 2);
    const bool gap = m_skip_blob_flag == 0 && skip_lob_gap();
    const std::size_t columns = slots.size();
    const char* plain = plain_slots.data();
    const std::uint64_t* lengths = short_lengths.data();
    for (std::size_t i = 0; i < columns; ++i)
        if (!plain[i])
            return row;
    // Each step below mirrors read_row (and check_for_eof before it); any
    // case that is not a plain length is left to it, unread.
    std::size_t n = 0;
    for (; n < max_rows; ++n) {
        if (row + 2 > stop)
            break;
        // The same test check_for_eof makes before read_row is called.
        if (b[row] == 0xFF && b[row + 1] == 0xFF) {
            at_end = true;
            break;
        }
        // A row that would start within two bytes of end_pos, when end_pos is set, is left to
        // read_row.
        if (row + 2 > end_pos && end_pos >= 0)
            break;
        std::int64_t pos = row;
        bool framed = true;
        for (std::size_t i = 0; i < columns; ++i) {
            if (pos > field_stop) {
                framed = false;
                break;
            }
            const std::uint16_t length = load_le16(b + pos);
            pos += 2;
            if (length == len_null)
                continue;
            // Short lengths are found in the column's bit table; longer ones go to check_length,
            // except service codes, which are left to read_row. Zero is never in the table, so a
            // row read_row would end early also stops the walk here.
            const bool accepted = length < 256 ? (lengths[4 * i + (length >> 6)] >> (length & 63) & 1) != 0
                                               : length < 0xFFF0 && check_length(slots[i].column, length);
            if (!accepted || pos + length > value_stop) {
                framed = false;
                break;
            }
            pos += length;
        }
        if (!framed)
            break;
        // The row's end as read_row checks it: bytes other than the end
        // marker after the values are left to it.
        if (gap) {
            // Rows that carry the gap must end with 00 00 here, as marker_after_stray expects.
            if (pos > field_stop || b[pos] != 0 || b[pos + 1] != 0)
                break;
            pos += 2;
        }
        // As read_row does: a trailing 00 00 is consumed. Without the gap, other bytes must be
        // able to start the next row, checked against column 0's bit table in its first four
        // words. Anything else is left for read_row to report.
        if (lim - pos > 2) {
            if (pos + 2 > stop)
                break;
            if (b[pos] == 0 && b[pos + 1] == 0) {
                pos += 2;
            } else if (!gap) {
                const std::uint16_t next = load_le16(b + pos);
                const bool starts = next < 256 ? (lengths[next >> 6] >> (next & 63) & 1) != 0
                                               : next == len_end || next == len_null ||
                                                     (next < 0xFFF0 && check_length(slots[0].column, next));
                if (!starts)
                    break;
            }
        }
        // With no columns a row would take no bytes; the walk stops rather than count such rows.
        if (pos <= row)
            break;
        row = pos;
    }
    // The rows counted here are only those stepped over, not the one where the walk stopped.
    plain_rows_stepped.fetch_add(n, std::memory_order_relaxed);
    stream.seek(row);
    return row;
}
