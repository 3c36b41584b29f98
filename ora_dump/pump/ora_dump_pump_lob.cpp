// The Data Pump layouts of values that stand outside the in-row values: a
// LOB value in its chunks, and an SDO_GEOMETRY behind its headers.
#include "ora_dump_reader_th.h"

#include "ora_dump_pump_reader_th.h"
#include "ora_dump_stream.h"
#include "tk_format.h"
#include "tk_logger.h"

#include <vector>

namespace {

// Raises the unexpected_data report with the position it is given; the only caller passes where
// the geometry's headers began, not where the bad byte lies.
[[noreturn]] void raise_unexpected(std::int64_t position)
{
    throw tk_exception(tk_format(ora_th_messages::unexpected_data, position), 0);
}

}  // namespace

// Reads one LOB value written inline after a record's values. On return the stream stands at the
// first byte not taken, and lob_record tells the caller that the byte there starts a new LOB
// record (08, 09 or 0C), so no further values of this record follow.
void ora_dump_reader_th::get_pump_lob_value(ole_variant& value, ora_dump_stream& stream, unsigned charset_id,
                                            bool& lob_record)
{
    TK_TRACE(1, "ora_dump_reader_th::get_pump_lob_value");
    lob_record = false;
    std::vector<std::uint8_t> bytes;
    bool first = true;
    for (;;) {
        const std::int64_t start = stream.tell();
        // A continuation chunk is two bytes (kind 03 or 06, then one more), FE and a 2-byte size:
        // for example 03 00 FE 00 08 adds 8 bytes. Any other kind is left unread for the caller.
        if (!first) {
            if (limit(stream) - stream.tell() < 2)
                break;
            const std::uint8_t* p = take(stream, 2);
            const std::uint8_t kind = p[0];
            if (kind == 8 || kind == 9 || kind == 12) {
                stream.seek(start);
                lob_record = true;
                break;
            }
            if (kind != 3 && kind != 6) {
                stream.seek(start);
                break;
            }
        }
        const std::uint8_t h = read_u8(stream);
        std::size_t size;
        bool only = false;
        // The first header decides the layout: FE means a 2-byte big-endian size, and more chunks
        // may follow. FF is NULL. Any other byte is the size of the one and only chunk. Example:
        // 05 and five bytes.
        if (h == 0xFE) {
            size = read_u16be(stream);
        } else if (!first) {
            stream.seek(start);
            break;
        } else if (h == 0xFF) {
            value.clear();
            return;
        } else {
            size = h;
            only = true;
        }
        append(stream, bytes, size);
        if (only)
            break;
        first = false;
    }
    // Charset 0 keeps the raw bytes. The sets lob_text_is_utf16 names are read as big-endian
    // UTF-16 up to a zero unit, and the others through the charset's own table.
    if (charset_id == 0)
        value.attach_binary(std::move(bytes));
    else if (ora_dump_pump_reader_th::lob_text_is_utf16(charset_id))
        value = utf16_upto_zero(bytes.data(), bytes.size(), true);
    else
        value = charset_text(bytes.data(), bytes.size(), charset_id, utf16_order::big_endian);
}

// Each 3-byte header must have 01 in the middle. Headers 00 01 FF and 04 01 FF are passed over.
// The first header ending in FE is followed by a 2-byte size and that many bytes, given back as
// binary with the size in length. Any other header raises.
void ora_dump_reader_th::get_sdo_geometry_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t& length)
{
    TK_TRACE(1, "ora_dump_reader_th::get_sdo_geometry_value");
    const std::int64_t start = stream.tell();
    for (;;) {
        const std::uint8_t* h = take(stream, 3);
        const std::uint8_t h0 = h[0], h1 = h[1], h2 = h[2];
        TK_TRACE(1, "header[0]=%02X, header[1]=%02X, header[2]=%02X", h0, h1, h2);
        if (h1 != 1)
            raise_unexpected(start);
        if ((h0 == 0 || h0 == 4) && h2 == 0xFF)
            continue;  // each skipped header consumes its 3 bytes
        if (h2 != 0xFE)
            raise_unexpected(start);
        break;
    }
    length = read_u16be(stream);
    TK_TRACE(1, "SDO_GEOMETRY BLOB SIZE=%d", length);
    std::vector<std::uint8_t> bytes;
    append(stream, bytes, length);
    value.attach_binary(std::move(bytes));
}
