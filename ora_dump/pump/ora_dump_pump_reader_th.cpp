/*
 * Decodes the records of a Data Pump dump against a schema of t_orcale_ftd columns. read_record
 * walks a record's header and its in-row values, each with a 1-byte or FE plus 2-byte length. It
 * queues the LOB-like columns and reads their values after the in-row part, in one of three
 * layouts: XMLTYPE records, ordinary records with a length check, or LOB groups and chunks.
 * get_record keeps the values, while skip_record runs the same walk with m_keep_values cleared,
 * only to find where the next record starts. Value decode failures are held back until the
 * record's end is known, so next_pos is always reported before a raise.
 */
#include "ora_dump_pump_reader_th.h"

#include "ora_dump_stream.h"
#include "t_orcale_ftd.h"
#include "tk_exception.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "udb_record.h"
#include "udb_schema.h"

#include <optional>

namespace {

// Raised not only for dates: the LOB readers below use it when framing bytes match no known
// layout.
[[noreturn]] void raise_date_error()
{
    throw tk_exception(ora_th_messages::date_error, 0);
}

// Columns whose values are not in the length-prefixed in-row part: read_record queues them and
// reads them after the in-row values. LONG and collections are queued here, though not by
// lob_like_at_end.
bool lob_like_in_row(std::int32_t t)
{
    return t == t_orcale_ftd::ora_blob || t == t_orcale_ftd::ora_clob || t == t_orcale_ftd::ora_long ||
           t == t_orcale_ftd::ora_xmltype || t == t_orcale_ftd::ora_sdo_geometry ||
           t == t_orcale_ftd::ora_collection;
}

// The types add_last_fields queues for the columns after the point where a record ended early;
// BFILE is among them, while LONG and collections are not.
bool lob_like_at_end(std::int32_t t)
{
    return t == t_orcale_ftd::ora_blob || t == t_orcale_ftd::ora_bfile || t == t_orcale_ftd::ora_clob ||
           t == t_orcale_ftd::ora_xmltype || t == t_orcale_ftd::ora_sdo_geometry;
}

}  // namespace

// Looks at the byte at the current position without moving: on a failed stream or at the limit, -1
// is tested instead. The fail state is cleared and the position restored either way, and true
// means no record marker stands there.
bool ora_dump_pump_reader_th::check_for_eof(ora_dump_stream& stream)
{
    TK_TRACE(1, "ora_dump_pump_reader_th::check_for_eof");
    const std::int64_t at = stream.tell();
    int b = -1;
    if (!stream.failed() && at < limit(stream))
        b = stream.peek();
    stream.clear();
    stream.seek(at);
    TK_TRACE(1, "Got ch_eof=%02X at position %I64d", b < 0 ? 0 : b, at);
    return !is_record_marker(b);
}

std::wstring ora_dump_pump_reader_th::lob_text(const std::uint8_t* bytes, std::size_t count, unsigned charset_id) const
{
    if (count == 0)
        return std::wstring();
    // A database of a multi-byte set (Oracle numbers them from 800 on: the
    // Asian sets, UTF8, AL32UTF8) keeps CLOB and NCLOB text as big-endian
    // UTF-16, whatever the text and however short: the bytes of a short
    // value need not hold a single zero. The national set AL16UTF16 is
    // UTF-16 anyway.
    if (lob_text_is_utf16(charset_id)) {
        TK_TRACE(1, "Codepage with swapped bytes(cp=%04X)", charset_id);
        return utf16_upto_zero(bytes, count, true);
    }
    TK_TRACE(1, "Regular codepage(cp=%04X)", charset_id);
    return code_page_text(bytes, count, charset_id);
}

// Reads one LOB value in the single-size layout. with_header passes one byte before the 1-byte
// size, and a size of 0 gives NULL. Markers 08 and 09 read the value as a chain of chunks, setting
// last_lob; other markers read exactly size bytes. With m_keep_values cleared the bytes are
// skipped and the value is left cleared.
void ora_dump_pump_reader_th::get_blob_value(ole_variant& value, ora_dump_stream& stream, VARTYPE vartype,
                                             unsigned charset_id, std::uint8_t marker, bool& last_lob,
                                             bool with_header)
{
    TK_TRACE(1, "ora_dump_pump_reader_th::get_blob_value(%d)", marker);
    TK_TRACE(1, "cur_pos=%I64d", stream.tell());
    if (with_header)
        skip(stream, 1);
    std::size_t size = read_u8(stream);
    TK_TRACE(1, "blb_size=%d", static_cast<int>(size));
    std::vector<std::uint8_t> bytes;
    if (size == 0) {
        value.clear();
        return;
    }
    if (marker == 0x08 || marker == 0x09) {
        TK_TRACE(1, "Processing BLOB with chunks");
        append_lob_chunks(stream, bytes, size, last_lob);
    } else {
        TK_TRACE(1, "Processing BLOB w/o chunks");
        lob_bytes(stream, bytes, size);
    }
    if (!m_keep_values)
        value.clear();
    else if (vartype == VT_BSTR)
        value = lob_text(bytes.data(), bytes.size(), charset_id);
    else
        value.attach_binary(std::move(bytes));
}

// While framing (skip_record), the bytes are passed over and nothing is copied, so bytes stays
// empty.
void ora_dump_pump_reader_th::lob_bytes(ora_dump_stream& stream, std::vector<std::uint8_t>& bytes, std::size_t count)
{
    if (m_keep_values)
        append(stream, bytes, count);
    else
        skip(stream, count);
}

// Reads a first chunk of first bytes, then follows the continuation byte after each chunk. A byte
// of 00 or 0C ends the value and is left unread, with last_lob set. Otherwise that byte is
// followed by a count and a size byte, or by FE and a 2-byte size when the count is at least 1.
// Byte 03 means another chunk comes after this one. 02, 06, 08 and 09 end the chain after one more
// chunk, and 06 sets last_lob. Any other byte raises.
void ora_dump_pump_reader_th::append_lob_chunks(ora_dump_stream& stream, std::vector<std::uint8_t>& bytes,
                                                std::size_t first, bool& last_lob, std::uint8_t* more,
                                                std::uint8_t* flag)
{
    std::size_t size = first;
    for (;;) {
        TK_TRACE(1, "blb_size(2)=%d", static_cast<int>(size));
        lob_bytes(stream, bytes, size);
        const std::int64_t at = stream.tell();
        const std::uint8_t c = read_u8(stream);
        TK_TRACE(1, "c=%d", c);
        if (c == 0x00 || c == 0x0C) {
            TK_TRACE(1, "c==0x00 || 0x0C, abort immediately");
            stream.seek(at);
            last_lob = true;
            return;
        }
        if (c != 0x02 && c != 0x03 && c != 0x06 && c != 0x08 && c != 0x09) {
            TK_TRACE(3, "LOB reading error, pos: %I64d", at);
            raise_date_error();
        }
        const std::uint8_t* p = take(stream, 2);
        const std::uint8_t count = p[0];
        // Example: 03 01 FE 01 00 reads 256 bytes and loops, then 06 01 20 reads 32 bytes and
        // returns with last_lob set.
        if (count >= 1 && p[1] == 0xFE)
            size = read_u16be(stream);
        else
            size = p[1];
        last_lob = c == 0x06;
        TK_TRACE(1, "is_last_chunk=%d, is_last=%d", c == 0x03 ? 0 : 1, last_lob ? 1 : 0);
        if (c != 0x03) {
            lob_bytes(stream, bytes, size);
            // The group that ends the value may hold values of the next
            // LOB columns too.
            if (more && count > 1) {
                *more = static_cast<std::uint8_t>(count - 1);
                last_lob = false;
            }
            if (flag)
                *flag = c;
            return;
        }
        // Each pass takes at least its three bytes: the chain ends.
    }
}

// Caches the schema's fields cast to t_orcale_ftd, rebuilt only when the schema's generation
// changes. Fields of other types are stored as null, which type_of reads as ora_none.
const std::vector<const t_orcale_ftd*>& ora_dump_pump_reader_th::columns_of(const udb_schema& schema)
{
    if (m_columns_valid && m_columns_schema == schema.generation())
        return m_columns;
    m_columns.resize(schema.size());
    for (std::size_t i = 0; i < schema.size(); ++i)
        m_columns[i] = dynamic_cast<const t_orcale_ftd*>(schema[i]);
    m_columns_schema = schema.generation();
    m_columns_valid = true;
    return m_columns;
}

// Reads with values kept; the caller's row number takes no part in the reading.
std::unique_ptr<udb_record> ora_dump_pump_reader_th::get_record(ora_dump_stream& stream, const udb_schema& schema,
                                                                std::int64_t, std::int64_t& next_pos)
{
    TK_TRACE(1, "ora_dump_pump_reader_th::get_record");
    return read_record<true>(stream, schema, next_pos);
}

// Clears m_keep_values for the walk and sets it back to true on every way out. A framing error
// always propagates. Any other failure propagates only if the record's end was not found;
// otherwise the next record's position is returned as if the record were whole.
std::int64_t ora_dump_pump_reader_th::skip_record(ora_dump_stream& stream, const udb_schema& schema)
{
    struct framing_only {
        bool& keep;
        explicit framing_only(bool& k) : keep(k) { keep = false; }
        ~framing_only() { keep = true; }
    } scope(m_keep_values);
    std::int64_t next_pos = -1;
    try {
        read_record<false>(stream, schema, next_pos);
    } catch (const ora_framing_error&) {
        throw;
    } catch (const tk_exception&) {
        // A record that failed yet was read to its end still frames.
        if (next_pos < 0)
            throw;
    }
    return next_pos;
}

template <bool keep>
std::unique_ptr<udb_record> ora_dump_pump_reader_th::read_record(ora_dump_stream& stream, const udb_schema& schema,
                                                                 std::int64_t& next_pos)
{
    // Stays -1 until the record's end is known; callers read -1 after a raise as lost framing.
    next_pos = -1;
    // Records are bounded by the dump alone.
    m_end_pos = -1;
    const std::int64_t start = stream.tell();
    TK_TRACE(1, "pos=%I64d", start);
    const std::size_t n = schema.size();
    const std::vector<const t_orcale_ftd*>& cols = columns_of(schema);
    std::unique_ptr<udb_record> record;
    if constexpr (keep)
        record = blank_record(schema);
    auto type_of = [&](std::size_t i) { return cols[i] ? cols[i]->ora_type : t_orcale_ftd::ora_none; };
    // A value of the record, or one nobody keeps while framing.
    udb_field passed_over;
    auto value_of = [&](std::size_t i) -> udb_field& {
        if constexpr (keep)
            return (*record)[i];
        else
            return passed_over;
    };
    std::vector<std::uint16_t> lob_cols;
    // A decode failure of one value is kept here and raised by finish only after the record has
    // been walked to its end, so next_pos is set first; only the first failure survives.
    std::optional<tk_exception> first_failure;
    // Grows by one per length byte and by each value's length, so a value of 4 afterwards means no
    // in-row value length was read.
    int byte_counter = 4;
    // Columns that use a slot of the record's field count: every in-row column read and each
    // SDO_GEOMETRY, but not the other LOB-like columns or the skipped arrays.
    int read_cols = 0;

    const std::uint8_t marker = read_u8(stream);
    TK_TRACE(2, "Got marker %02X", marker);
    bool lob_record = false;
    bool xml_lobs = false;
    int field_count = 0;
    // Ordinary records give their length, counted from the marker, modulo
    // 65,536; -1 for the records that carry LOB values, which give none,
    // and for a length of 0, which no record has.
    long record_length = -1;
    // LOB records (08, 09, 0C) give the field count straight after the marker. Other markers give
    // a 2-byte length, then the count, and only marker 3C keeps that length for the check.
    if (marker == 0x08 || marker == 0x09 || marker == 0x0C) {
        TK_TRACE(1, "The dump file contains LOBs");
        field_count = read_u8(stream);
        lob_record = true;
    } else {
        if (marker != 0x3C)
            TK_TRACE(2, "Potential error: unexpected marker (%02X instead of 0x3C)", marker);
        const std::uint16_t length = read_u16be(stream);
        TK_TRACE(1, "Got record length: %d", length);
        if (marker == 0x3C && length != 0)
            record_length = length;
        field_count = read_u8(stream);
    }
    if (field_count != static_cast<int>(n))
        TK_TRACE(2, "Potential error: number of fields in the record (%d) is not equal to schema size (%d)",
                 field_count, static_cast<int>(n));

    // The position the reader returns to when a look-ahead finds the record already over.
    std::int64_t remembered = start;
    // The record ended before its last column: its length no longer tells
    // where the values end.
    bool ended_early = false;
    // Marks the record as ended before its last column. It queues the LOB-like columns from column
    // from on, since their values may still follow.
    auto add_last_fields = [&](std::size_t from) {
        TK_TRACE(1, "ora_dump_pump_reader_th::add_last_fields");
        ended_early = true;
        for (std::size_t j = from; j < n; ++j)
            if (lob_like_at_end(type_of(j))) {
                TK_TRACE(1, "BLOB/CLOB found");
                lob_cols.push_back(static_cast<std::uint16_t>(j));
            }
    };

    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t ora_type = type_of(i);
        TK_TRACE(1, "Reading at position: %I64d", stream.tell());
        if (lob_like_in_row(ora_type)) {
            TK_TRACE(1, "BLOB/CLOB/LONG/COMPLEX_TYPE descriptor found");
            if (ora_type == t_orcale_ftd::ora_xmltype)
                xml_lobs = true;
            if (ora_type == t_orcale_ftd::ora_collection)
                TK_TRACE(2, "Got SQLT_NCO (nested table)");
            // An SDO_GEOMETRY column has two bytes in the in-row part. When the first is FF the
            // value is NULL, only that byte is taken, and the column is not queued.
            if (ora_type == t_orcale_ftd::ora_sdo_geometry) {
                TK_TRACE(2, "Got SDO_GEOMETRY type");
                ++read_cols;
                const std::uint8_t* d = take(stream, 2);
                TK_TRACE(1, "data[0]=%02X, data[1]=%02X", d[0], d[1]);
                if (d[0] == 0xFF) {
                    TK_TRACE(1, "Got NULL SDO_GEOMETRY, do not skip 2nd byte");
                    stream.seek(stream.tell() - 1);
                    continue;
                }
                TK_TRACE(1, "Skip 2 bytes for SDO_GEOMETRY");
            }
            lob_cols.push_back(static_cast<std::uint16_t>(i));
            continue;
        }
        const std::uint32_t size = schema[i] ? schema[i]->size : 0;
        // ora_array columns of these two sizes have no bytes in the record: nothing is read and
        // read_cols stays as it was.
        if (ora_type == t_orcale_ftd::ora_array && (size == 3748 || size == 3752)) {
            TK_TRACE(1, "Skip column having __ARRAY type");
            TK_TRACE(1, "Position: %I64d", stream.tell());
            continue;
        }
        ++read_cols;
        TK_TRACE(1, "clob_file=%d, fld_count=%d, rec_fields=%d", lob_record ? 1 : 0, read_cols, field_count);
        // The field count is used up. Marker 18 looks at 4 bytes: a further 18 is the next record,
        // otherwise the fourth byte adds to the count. Marker 08 looks at 2 bytes: 00, 08 or 0C
        // followed by 00 ends it, otherwise the second byte adds to the count. For other markers
        // only a count of 255 lets reading go on.
        if (read_cols > field_count) {
            TK_TRACE(1, "Processing (fld_count > rec_fields)");
            bool ends = false;
            if (marker == 0x18) {
                remembered = stream.tell();
                const std::uint8_t* c = take(stream, 4);
                if (c[0] == 0x18) {
                    TK_TRACE(2, "marker == 0x18 and *data == 0x18, it's last record");
                    stream.seek(remembered);
                    ends = true;
                } else {
                    if (c[0] != 0x14)
                        TK_TRACE(2, "Unknown format at: %I64d, expected 0x14", remembered);
                    field_count += c[3];
                }
            } else if (marker == 0x08) {
                remembered = stream.tell();
                const std::uint8_t* b = take(stream, 2);
                if ((b[0] == 0x00 || b[0] == 0x08 || b[0] == 0x0C) && b[1] == 0) {
                    TK_TRACE(2, "marker == 0x08 and *data == 0x00/0x08/0x0C, it's last record");
                    stream.seek(remembered);
                    ends = true;
                } else {
                    if (b[0] != 0)
                        TK_TRACE(2, "Unknown format at: %I64d, expected 0x00", remembered);
                    field_count += b[1];
                }
            } else if (field_count != 255) {
                ends = true;
            }
            if (!ends && read_cols > field_count)
                ends = true;  // a continuation that adds nothing
            // The record is finished as an ordinary one. With lob_record cleared, the columns
            // add_last_fields queued are not read by the LOB code below.
            if (ends) {
                TK_TRACE(2, "Processing the last record");
                add_last_fields(i);
                lob_record = false;
                xml_lobs = false;
                break;
            }
        }
        remembered = stream.tell();
        TK_TRACE(1, "Reading at position: %I64d", remembered);
        // Two bytes are demanded because a LOB record's zero length is followed by two more header
        // bytes.
        require(stream, 2);
        int length = read_u8(stream);
        TK_TRACE(1, "fld_size=%d", length);
        ++byte_counter;
        // A zero length ends an ordinary record, with the stream put back on the zero. In a LOB
        // record the next two bytes are read: 00 00 ends the record there, otherwise the second is
        // the length. For example, 00 01 05 reads a value of 5 bytes.
        if (length == 0) {
            TK_TRACE(2, "Got field size=0");
            if (!lob_record) {
                TK_TRACE(2, "Unexpected EOR (2)");
                stream.seek(remembered);
                add_last_fields(i);
                break;
            }
            const std::uint8_t one = read_u8(stream);
            length = read_u8(stream);
            if (one == 0 && length == 0) {
                TK_TRACE(2, "Unexpected EOR (1)");
                add_last_fields(i);
                break;
            }
        }
        // NULL: no value bytes follow, and the field stays as blank_record made it.
        if (length == 0xFF) {
            TK_TRACE(1, "Got NULL-value");
            continue;
        }
        // FE and a big-endian 2-byte length: FE 01 2C gives a value of 300 bytes.
        if (length == 0xFE) {
            length = read_u16be(stream);
            TK_TRACE(1, "GOT FIELD SIZE (2): %d", length);
        }
        byte_counter += length;
        const std::int64_t value_pos = stream.tell();
        // The whole value must be there before any of it is decoded.
        require(stream, static_cast<std::uint64_t>(length));
        // decode_value stores a failure in first_failure instead of raising, so the walk goes on
        // to frame the rest of the record.
        if constexpr (keep) {
            decode_value((*record)[i], first_failure, [&] {
                get_ole_value((*record)[i], cols[i] ? cols[i]->vartype : VT_NULL, ora_type, stream,
                              static_cast<std::uint16_t>(length));
            });
            // Whatever the decoder did, the next value starts after this one.
            stream.clear();
        }
        // The next value is found from the length alone; while framing, this seek is the only step
        // that passes the value.
        stream.seek(value_pos + length);
    }

    TK_TRACE(1, "After reading all fields, pos: %I64d", stream.tell());
    TK_TRACE(1, "clob_file=%d, fld_count=%d, rec_fields=%d", lob_record ? 1 : 0, read_cols, field_count);
    TK_TRACE(1, ">>> iterate through possible blobs (2)");
    const std::size_t lob_count = lob_cols.size();
    TK_TRACE(1, "BLOBs count (blbs_count)=%d", static_cast<int>(lob_count));

    // next_pos is set before any held failure is raised, so the caller learns both the error and
    // where to go on. The record it gives back is null while framing.
    auto finish = [&](std::int64_t after) {
        next_pos = after;
        TK_TRACE(1, "last_pos=%I64d", after);
        if (first_failure)
            throw *first_failure;
        return std::move(record);
    };

    // XMLTYPE records read their queued columns with get_pump_lob_value. Marker 09 reads all of
    // them. Marker 0C reads field_count + lob_count - n of them: with n 5, two queued and a count
    // of 4, that is one. Any other marker raises with next_pos at the current position.
    if (xml_lobs) {
        TK_TRACE(1, "Processing xml_clob_file, marker=%02X", marker);
        long to_read;
        if (marker == 0x0C) {
            to_read = static_cast<long>(field_count) + static_cast<long>(lob_count) - static_cast<long>(n);
        } else if (marker == 0x09) {
            to_read = static_cast<long>(lob_count);
        } else {
            TK_TRACE(3, "Incorrect marker, pos: %I64d", stream.tell());
            next_pos = stream.tell();
            raise_date_error();
        }
        // A value that reports a new LOB record after it ends the reading; the columns not reached
        // keep their blank values.
        for (long k = 0; k < to_read && k < static_cast<long>(lob_count); ++k) {
            const std::size_t c = lob_cols[static_cast<std::size_t>(k)];
            bool follows = false;
            get_pump_lob_value(value_of(c), stream, cols[c] ? cols[c]->charset_id : 0, follows);
            value_of(c).size = 0;
            if (follows)
                break;
        }
        return finish(stream.tell());
    }
    if (!lob_record) {
        // An ordinary record read to its last column ends where its length
        // says; anywhere else, a length inside it was damaged. The next
        // record is looked for where the values ended, unless no record
        // begins there and one begins where the length points.
        const std::int64_t values_end = stream.tell();
        // Example: start 1000, length 50. Values ending at 1050 pass, since 50 & 0xFFFF is 50.
        // Values ending at 1047 fail, and when no marker stands at 1047 but one stands at 1050,
        // next_pos becomes 1050 before the raise. Records that ended early, or with a count of
        // 255, are not checked.
        if (record_length >= 0 && !ended_early && field_count != 255 &&
            ((values_end - start) & 0xFFFF) != record_length) {
            const std::int64_t by_length = start + record_length;
            TK_TRACE(3, "A record at %I64d of length %d ends at %I64d", start, static_cast<int>(record_length),
                     values_end);
            std::int64_t after = values_end;
            if (check_for_eof(stream) && by_length > start && by_length < limit(stream)) {
                stream.clear();
                stream.seek(by_length);
                if (!check_for_eof(stream))
                    after = by_length;
            }
            stream.clear();
            stream.seek(after);
            next_pos = after;
            throw tk_exception(tk_format(ora_th_messages::unexpected_data, by_length), 0);
        }
        return finish(values_end);
    }

    TK_TRACE(1, "Processing clob_file, blbs_count=%d", static_cast<int>(lob_count));
    if (lob_count == 0) {
        TK_TRACE(1, "No BLOBs, nothing to do");
        return finish(stream.tell());
    }
    // No value length was read: the LOB values are looked for from the last remembered position.
    if (byte_counter == 4) {
        TK_TRACE(1, "Moving to the beginning of the record");
        stream.seek(remembered);
    }
    // The columns neither queued nor counted by the record. With 6 columns, 2 queued and a field
    // count of 3, k is 1; when every column is queued, k is 0.
    const std::uint16_t k =
        n == lob_count ? 0 : static_cast<std::uint16_t>(static_cast<long>(n) - static_cast<long>(lob_count) - field_count);
    TK_TRACE(1, "k=%d", k);
    remembered = stream.tell();
    std::size_t to_read = lob_count;
    // A marker-08 record with such columns should carry k as a 2-byte number and then one FF per
    // column. A wrong number is put back. The marker byte in place of an FF ends the record there,
    // and any other byte sends the stream back before the number and stops the check.
    if (marker == 0x08 && k != 0) {
        const std::uint16_t k1 = read_u16be(stream);
        if (k1 != k) {
            TK_TRACE(3, "LOB reading possible error, pos: %I64d", remembered);
            TK_TRACE(1, "k1=%d, rollback 2 bytes", k1);
            stream.seek(remembered);
        }
        for (std::uint16_t i = 0; i < k; ++i) {
            TK_TRACE(1, "Cycle pass i=%d", i);
            const std::int64_t at = stream.tell();
            const std::uint8_t b = read_u8(stream);
            if (b == marker) {
                TK_TRACE(1, "Unexpected end of record - return");
                stream.seek(at);
                return finish(at);
            }
            if (b != 0xFF) {
                TK_TRACE(3, "LOB reading possible error, pos: %I64d", at);
                stream.seek(remembered);
                break;
            }
        }
    } else if (marker != 0x08) {
        // A 0x08 record whose field count leaves out its LOB columns (k is
        // 0) is followed by every one of them.
        const long diff = static_cast<long>(field_count) - read_cols;
        if (diff >= 0 && static_cast<std::size_t>(diff) <= lob_count)
            to_read = static_cast<std::size_t>(diff);
    }
    TK_TRACE(1, "blbs_count(3)=%d", static_cast<int>(to_read));
    bool last = false;
    // The export writes LOB values in groups: a flag byte, a count, then
    // that many values (FF NULL, FE and a 2-byte size, or a 1-byte size),
    // one a LOB column in column order. Flag 04 marks the record's last
    // group; 01 says that the group's last value goes on in the next
    // group, whose flag has 02. Values of the current group still to come:
    std::size_t in_group = 0;
    // The flag byte of the current group: bit 01 marks that its last value goes on in chunks, bit
    // 04 that it is the record's last group.
    std::uint8_t group_flag = 0;
    // One value of a group, for column field v.
    auto group_value = [&](udb_field& v, VARTYPE as, unsigned cs, bool goes_on) {
        const std::uint8_t b = read_u8(stream);
        if (b == 0xFF) {
            TK_TRACE(1, "Process NULL LOBs");
            return;
        }
        const std::size_t size = b == 0xFE ? read_u16be(stream) : b;
        TK_TRACE(1, "LOB of a group, %d bytes", static_cast<int>(size));
        std::vector<std::uint8_t> bytes;
        if (goes_on) {
            std::uint8_t more = 0;
            append_lob_chunks(stream, bytes, size, last, &more, &group_flag);
            in_group = more;
        } else {
            lob_bytes(stream, bytes, size);
        }
        if constexpr (keep) {
            if (as == VT_BSTR)
                v = lob_text(bytes.data(), bytes.size(), cs);
            else
                v.attach_binary(std::move(bytes));
            v.size = 0;
        }
    };
    for (std::size_t idx = 0; idx < to_read; ++idx) {
        // In a marker-08 record, reading stops once the last value is in and no value of an open
        // group is owed; the remaining columns stay blank.
        if (last && marker == 0x08 && in_group == 0) {
            TK_TRACE(1, "The last BLOB has been processed, abort reading (marker=8)");
            break;
        }
        const std::size_t c = lob_cols[idx];
        const std::int64_t at = stream.tell();
        TK_TRACE(1, "Reading LOB #%d at position: %I64d", static_cast<int>(idx), at);
        const VARTYPE vt = cols[c] ? cols[c]->vartype : VT_BLOB;
        const unsigned cs = cols[c] ? cols[c]->charset_id : 0;
        udb_field& v = value_of(c);
        // The value belongs to the group still open. Once the group is used up, its flag decides
        // whether that last value goes on, and whether it was the record's last.
        if (in_group > 0) {
            --in_group;
            group_value(v, vt == VT_BSTR ? VT_BSTR : VT_BLOB, cs, in_group == 0 && (group_flag & 0x01) != 0);
            if (in_group == 0 && (group_flag & 0x04) != 0)
                last = true;
            continue;
        }
        // An SDO_GEOMETRY has its own headers; unlike the other LOB values, its field size keeps
        // the geometry's length.
        if (type_of(c) == t_orcale_ftd::ora_sdo_geometry) {
            std::uint16_t length = 0;
            get_sdo_geometry_value(v, stream, length);
            v.size = length;
            continue;
        }
        // The three header bytes are taken here, and each branch below seeks back as far as its
        // layout needs.
        const std::uint8_t* h = take(stream, 3);
        const std::uint8_t h0 = h[0], h1 = h[1], h2 = h[2];
        TK_TRACE(1, "Marker=%02X, blob[0]=%02X, blob[1]=%02X, blob[2]=%02X", marker, h0, h1, h2);
        // In a marker-08 record a header starting with 08 or 0C is the next record, left unread;
        // 04 marks the last value. Under marker 0C every value counts as the last.
        if (marker == 0x08) {
            if (h0 == 0x08 || h0 == 0x0C) {
                TK_TRACE(2, "Begin of new record found, abort reading LOBs");
                stream.seek(at);
                break;
            }
            if (h0 == 0x04)
                last = true;
        } else if (marker == 0x0C) {
            last = true;
        } else if (h0 == 0x04) {
            last = true;
        }
        if (last)
            TK_TRACE(1, "The last LOB found");
        // 00 01 00 or 04 01 00 is an empty value, not NULL. Here last follows the header alone, so
        // 00 clears it even under marker 0C.
        if ((h0 == 0x00 || h0 == 0x04) && h1 == 1 && h2 == 0) {
            TK_TRACE(1, "Process non-NULL empty LOB");
            // Empty, yet not NULL.
            if constexpr (keep) {
                if (vt == VT_BSTR)
                    v = std::wstring();
                else
                    v.attach_binary(std::vector<std::uint8_t>());
                v.size = 0;
            }
            last = h0 == 0x04;
            continue;
        }
        const VARTYPE as = vt == VT_BSTR ? VT_BSTR : VT_BLOB;
        // The stream goes back to the third byte, which is read as the first value's size byte.
        // For example, 04 01 FE 00 20 is a single 32-byte value in the record's last group.
        if (h0 <= 0x07 && h1 >= 1 && (h2 == 0xFF || h2 == 0xFE)) {
            // A group of values, NULL or with a 2-byte size, as the export
            // writes LOB values (one group of 00 01 FF for each NULL before
            // 23ai, which groups them: 00 02 FF FF).
            TK_TRACE(1, "A group of %d LOB values", h1);
            stream.seek(at + 2);
            group_flag = h0;
            in_group = h1 - 1u;
            group_value(v, as, cs, in_group == 0 && (h0 & 0x01) != 0);
            if (in_group == 0 && (group_flag & 0x04) != 0)
                last = true;
            continue;
        }
        // Reached only when the first byte is above 07, since smaller ones are taken as a group
        // above.
        if (h1 == 0x01 && h2 == 0xFE) {
            TK_TRACE(1, "LOB with a 2-byte size");
            std::vector<std::uint8_t> bytes;
            lob_bytes(stream, bytes, read_u16be(stream));
            if constexpr (keep) {
                if (as == VT_BSTR)
                    v = lob_text(bytes.data(), bytes.size(), cs);
                else
                    v.attach_binary(std::move(bytes));
            }
        } else if (h0 == 0xFE) {
            TK_TRACE(1, "blob_header[0] == 0xFE, LOB has only 1 byte in the header");
            stream.seek(at + 1);
            get_blob_value(v, stream, as, cs, marker, last, true);
        } else if (h1 == 1 || h2 == 0xFF) {
            TK_TRACE(1, "Default LOB processing");
            get_blob_value(v, stream, as, cs, marker, last, true);
        } else {
            // No header: the first byte is the value's own 1-byte size.
            stream.seek(at);
            TK_TRACE(1, "Try to process 1-byte-size LOB");
            get_blob_value(v, stream, as, cs, marker, last, false);
        }
        v.size = 0;
    }
    return finish(stream.tell());
}
