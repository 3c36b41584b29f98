/*
 * Walks the binary field description that follows a statement in a dump: a 16-bit count n, then n
 * entries of a 16-bit code and a 16-bit size, some codes with extra bytes after them.
 * skip_field_description runs read_descriptions with refine false; with refine true the same walk
 * also sets an unknown column's Oracle type from its code. When no entry calls for an extra
 * description, two 16-bit words close the block and the second is kept in m_skip_blob_flag;
 * otherwise a second list follows, one item per entry in the same order, and is skipped item by
 * item. read_longraw_bytes gathers a raw value and its continuation pieces into out.
 */
#include "ora_dump_reader_th_9.h"

#include "ora_dump_stream.h"
#include "t_orcale_ftd.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "udb_schema.h"

void ora_dump_reader_th_9::skip_field_description(ora_dump_stream& stream, udb_schema& schema, std::int64_t end_pos)
{
    TK_TRACE(2, "ora_dump_reader_th_9::skip_field_description");
    read_descriptions(stream, schema, end_pos, false);
}

void ora_dump_reader_th_9::read_descriptions(ora_dump_stream& stream, udb_schema& schema, std::int64_t end_pos,
                                             bool refine)
{
    m_end_pos = end_pos;
    const std::uint16_t n = read_u16le(stream);
    // require is asked for 4 bytes per entry, its two 16-bit words, before the loop reads them.
    // The extra bytes after some codes are not counted, so n = 3 asks for 12 bytes.
    require(stream, 4u * n);
    // The codes are kept because the second pass over the extra description picks each item's
    // layout by its entry's code.
    std::vector<std::uint16_t> codes(n);
    bool extra = false;
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::uint16_t code = read_u16le(stream);
        const std::uint16_t size = read_u16le(stream);
        codes[i] = code;
        TK_TRACE(1, "Skip field #%d, type=%d, size=%d", i, code, size);
        refine_unknown(schema, i, code, size);
        // Codes 1 and 96 carry 4 more bytes in the entry. Code 112 also carries 4: the first two
        // become the column's charset_id when entry_column finds a column.
        if (code == 1 || code == 96)
            skip(stream, 4);
        if (code == 112) {
            const std::uint16_t charset = read_u16le(stream);
            if (t_orcale_ftd* c = entry_column(schema, i))
                c->charset_id = charset;
            skip(stream, 2);
        }
        // extra turns true for 112 and 113 in both modes and for 121 only without refine. With
        // refine it also turns true for 58, 114 and 121 to 123. So the block ends in either the
        // two closing words or the second list, never both.
        if (code == 112 || code == 113)
            extra = true;
        if (code == 121 && !refine) {
            TK_TRACE(2, "Got SDO_GEOMETRY!");
            extra = true;
        }
        if (refine) {
            if (code == 58 || (code >= 121 && code <= 123)) {
                TK_TRACE(2, "Got SDO_GEOMETRY/XMLCLOB/SQLT_NCO/ARRAY (field #%d)", i);
                extra = true;
                t_orcale_ftd* c = entry_column(schema, i);
                // Only a column still ora_unknown is retyped, so a type already set stays.
                if (c && c->ora_type == t_orcale_ftd::ora_unknown) {
                    TK_TRACE(2, "Refine refine Oracle field's type");
                    c->ora_type = t_orcale_ftd::native2oratype(code, 0);
                }
            }
            if (code == 114)
                extra = true;
            TK_TRACE(2, "Position after skiping field %d: %I64d", i, stream.tell());
        }
    }
    TK_TRACE(1, "Before reading LOB description structure, pos=%I64d", stream.tell());
    // Without an extra description the block ends with two 16-bit words. The first is a count that
    // is only traced; the second is stored in m_skip_blob_flag.
    if (!extra) {
        TK_TRACE(1, "!has_extra_description");
        const std::uint16_t lob_count = read_u16le(stream);
        TK_TRACE(1, "blb_size=%d", lob_count);
        m_skip_blob_flag = static_cast<std::int16_t>(read_u16le(stream));
        TK_TRACE(1, "m_skip_blob_flag=%d", m_skip_blob_flag);
        if (refine)
            TK_TRACE(2, "After skipping all fields, pos=%I64d", stream.tell());
        return;
    }
    TK_TRACE(1, "has_extra_description");
    // count_pos lets the error name the offset where the count stands.
    const std::int64_t count_pos = stream.tell();
    const std::uint16_t count = read_u16le(stream);
    // The items follow the entries one by one; another count means the
    // description is not the one this block's INSERT announced.
    if (count != n)
        throw tk_exception(tk_format(ora_th_messages::unexpected_data, count_pos), 0);
    // short_piece reads a one-byte length below 0x80 and skips that many bytes. A length byte of
    // 0x80 or more stops the read with unexpected_data at that byte's offset.
    auto short_piece = [&]() {
        const std::int64_t at = stream.tell();
        const std::uint8_t c = read_u8(stream);
        if (c >= 0x80)
            throw tk_exception(tk_format(ora_th_messages::unexpected_data, at), 0);
        skip(stream, c);
    };
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::uint16_t code = codes[i];
        // Codes 58 and 121 to 123 take three short pieces. Codes 112 to 114 take two bytes and one
        // length byte. Any other code takes three bytes. With a length byte of 5, a 112 item spans
        // 2 + 1 + 5 = 8 bytes.
        if (code == 58 || (code >= 121 && code <= 123)) {
            TK_TRACE(1, "Skip SDO_GEOMETRY/... (field #%d) at pos=%I64d", i, stream.tell());
            short_piece();
            short_piece();
            short_piece();
        } else if (code >= 112 && code <= 114) {
            TK_TRACE(1, "Skip CLOB/BLOB/BFILE");
            skip(stream, 2);
            const std::int64_t at = stream.tell();
            const std::uint8_t c = read_u8(stream);
            TK_TRACE(1, "c=%02X", c);
            if (c >= 0x80)
                throw tk_exception(tk_format(ora_th_messages::unexpected_data, at), 0);
            // When the skip would reach or pass limit(stream), the walk stops. The stream is left
            // just after the length byte and the zero padding is not skipped.
            if (stream.tell() + c >= limit(stream)) {
                TK_TRACE(2, "Skipping LOBs failed");
                return;
            }
            skip(stream, c);
        } else {
            skip(stream, 3);
        }
    }
    if (refine)
        TK_TRACE(2, "After skipping all fields, pos=%I64d", stream.tell());
    TK_TRACE(1, refine ? "Skip zero-bytes for SDO-geometry" : "Skip zero-bytes if any");
    // Zero bytes up to limit are consumed, so the stream stands at the next nonzero byte or at
    // limit.
    const std::int64_t lim = limit(stream);
    while (stream.tell() < lim && stream.peek() == 0)
        stream.get();
    TK_TRACE(2, "After skipping extra description, pos=%I64d", stream.tell());
}

void ora_dump_reader_th_9::read_longraw_bytes(ora_dump_stream& stream, std::uint16_t length,
                                              std::vector<std::uint8_t>* out)
{
    TK_TRACE(1, "ora_dump_reader_th_9::read_longraw_bytes(%d)", length);
    // len_chunked marks a value stored in chunks, which read_chunks gathers.
    if (length == len_chunked) {
        TK_TRACE(1, "oracle_tokens::__LONG_RAW_DATA == a_length");
        read_chunks(stream, out, true);
        return;
    }
    TK_TRACE(1, "oracle_tokens::__LONG_RAW_DATA != a_length");
    // The bytes 06 01 00 01 00 after these length bytes would add one more piece of 256 bytes.
    consume(stream, out, length);
    // A RAW value may go on in pieces of "06 01 xx" and a big-endian size.
    for (;;) {
        TK_TRACE(1, "After reading chunk, pos: %I64d", stream.tell());
        const std::int64_t at = stream.tell();
        // The loop ends when at most two bytes remain before limit, too few for a piece header.
        if (at + 2 >= limit(stream)) {
            TK_TRACE(2, "EOF reached");
            break;
        }
        const std::uint8_t* p = take(stream, 2);
        if (p[0] != 0x06 || p[1] != 0x01) {
            // Any other two bytes belong to what follows, so the stream goes back to them.
            stream.seek(at);
            TK_TRACE(1, "No more chunks to read");
            break;
        }
        skip(stream, 1);
        const std::uint16_t size = read_u16be(stream);
        TK_TRACE(1, "chunk_size=%d", size);
        consume(stream, out, size);
    }
}
