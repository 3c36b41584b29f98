// The document of an XMLTYPE object table's row, as exp writes it: the
// object's image, whose header frames the document, and the row's end
// marker after it.
//
// The image (Oracle's pickled object form):
//   flags           0x80 an image of the 8.1 form, 0x04 no prefix segment
//   version         1
//   length          1 byte below 0xFE, or 0xFE and 4 bytes big-endian: the
//                   image's bytes, these included; the row's length again
//   XML version     1
//   XML flags       4 bytes big-endian; 0x04 the document is held as text
//   text            up to the image's end
// Anything else (a document held as a LOB locator, a prefix segment, a
// length that is not the row's) is not framed by this reader and is
// refused rather than guessed at.
#include "ora_dump_reader_th.h"

#include "ora_dump_stream.h"
#include "tk_format.h"
#include "tk_logger.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t image_81 = 0x80;
constexpr std::uint8_t image_no_prefix = 0x04;
constexpr std::uint8_t image_version = 1;
constexpr std::uint8_t long_length = 0xFE;
constexpr std::uint8_t xml_version = 1;
constexpr std::uint32_t xml_held_as_lob = 0x00000001;
constexpr std::uint32_t xml_held_as_text = 0x00000004;
// Four more bytes follow the flags: a layout this reader does not know.
constexpr std::uint32_t xml_extra_header = 0x00100000;

std::uint32_t be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Where the text starts in an image of length bytes, or 0 when the bytes
// are no image of a document held as text.
std::size_t text_start(const std::uint8_t* p, std::size_t length)
{
    if (length < 3 || (p[0] & (image_81 | image_no_prefix)) != (image_81 | image_no_prefix) ||
        p[1] != image_version)
        return 0;
    std::size_t at = 3;
    std::uint64_t declared = p[2];
    if (p[2] == long_length) {
        if (length < 7)
            return 0;
        declared = be32(p + 3);
        at = 7;
    }
    if (declared != length || length - at < 5 || p[at] != xml_version)
        return 0;
    const std::uint32_t flags = be32(p + at + 1);
    if ((flags & xml_held_as_text) == 0 || (flags & (xml_held_as_lob | xml_extra_header)) != 0)
        return 0;
    return at + 5;
}

}  // namespace

std::size_t ora_dump_reader_th::xml_image_text_start(const std::uint8_t* bytes, std::size_t length)
{
    return text_start(bytes, length);
}

void ora_dump_reader_th::read_xml_document(ora_dump_stream& stream, std::uint16_t length, bool to_row_end,
                                           std::vector<std::uint8_t>* out)
{
    const std::int64_t value_pos = stream.tell();
    auto refuse = [&]() {
        TK_TRACE(3, "The XMLTYPE document at %I64d does not frame as an image of %d bytes", value_pos,
                 static_cast<int>(length));
        throw ora_framing_error(tk_format(ora_th_messages::unexpected_data, value_pos));
    };
    // A chunked length holds no image this reader knows the framing of.
    if (length == len_chunked)
        refuse();
    const std::uint8_t* p = take(stream, length);
    const std::size_t start = text_start(p, length);
    if (start == 0)
        refuse();
    if (out)
        out->assign(p + start, p + length);
    if (!to_row_end)
        return;
    // Real exports hold documents that run on past their image: their text
    // was edited in the dump after the export, by all appearances (one path
    // two bytes longer wherever it occurs, the lengths left as they were).
    // The row's end marker still closes them. Document text holds no NUL, so
    // the first NUL after the image is that marker, and a NUL not followed
    // by another is damage.
    const std::int64_t image_end = stream.tell();
    const std::int64_t lim = limit(stream);
    for (;;) {
        const std::int64_t at = stream.tell();
        std::size_t available = 0;
        const std::uint8_t* w = at < lim ? stream.view(64 * 1024, available) : nullptr;
        if (!w || available == 0)
            refuse();
        available = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(available), lim - at));
        const void* nul = std::memchr(w, 0, available);
        const std::size_t run = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - w) : available;
        consume(stream, out, run);
        if (nul)
            break;
    }
    const std::int64_t end = stream.tell();
    std::uint8_t marker[2] = {1, 1};
    if (lim - end < 2 || stream.read(marker, 2) != 2 || marker[1] != 0)
        refuse();
    stream.seek(end);
    if (end != image_end)
        TK_TRACE(2, "The XMLTYPE document at %I64d runs %I64d bytes past its image", value_pos, end - image_end);
}

void ora_dump_reader_th::get_xml_document_value(ole_variant& value, ora_dump_stream& stream, std::uint16_t length,
                                                bool to_row_end, unsigned charset_id)
{
    TK_TRACE(1, "ora_dump_reader_th::get_xml_document_value(%d)", static_cast<int>(length));
    std::vector<std::uint8_t> text;
    read_xml_document(stream, length, to_row_end, &text);
    value = xml_text(text.data(), text.size(), charset_id);
    // 8-bit text ends at its first NUL.
    const bool eight_bit = charset_id != 2000 && (charset_id != 0 || info.charset_class < 2);
    if (eight_bit) {
        const std::uint8_t* begin = text.data();
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, text.size()));
        if (nul && std::any_of(nul, begin + text.size(), [](std::uint8_t b) { return b != 0; }))
            m_text_cut = true;
    }
}
