/*
 * Produces the bytes of data-pump style export files for tests. It writes a header with export
 * fields at fixed offsets, XML documents stored behind a 4-byte prefix or cut into length-prefixed
 * chunks, and row records of length-prefixed values. writer appends to an in-memory buffer, and
 * file_writer appends to a descriptor through a pending batch; both return the offset where each
 * piece starts. export_writer uses writer to lay out block-aligned units: each data table first,
 * then the master table, whose start block and length are patched back into the header bytes
 * already written. whole() runs that order.
 */
#include "ora_dump_writer_pump.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace ora_pump {

namespace {

// Overwrites two bytes already present, high byte first: 0x1234 gives out[at] = 0x12 and out[at +
// 1] = 0x34.
void put_u16be(bytes& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

// High 16 bits go first, so 0x00010203 becomes 00 01 02 03 at at through at + 3.
void put_u32be(bytes& out, std::size_t at, std::uint32_t v)
{
    put_u16be(out, at, static_cast<std::uint16_t>(v >> 16));
    put_u16be(out, at + 2, static_cast<std::uint16_t>(v & 0xFFFF));
}

void append_u16be(bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

std::string num(int v) { return std::to_string(v); }

// OBJ_NUM is always 7 and the type always TABLE, even when table_doc uses this for a key's index.
std::string schema_obj(const std::string& owner, const std::string& name)
{
    return "<SCHEMA_OBJ><OBJ_NUM>7</OBJ_NUM><OWNER_NAME>" + owner + "</OWNER_NAME><NAME>" + name +
           "</NAME><TYPE_NAME>TABLE</TYPE_NAME></SCHEMA_OBJ>";
}

// With the table's columns given, each reference carries the column's
// number as the export writes it (a key of several columns needs them).
std::string col_refs(const std::vector<std::string>& names, const char* item,
                     const std::vector<column>* table = nullptr)
{
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string number;
        // A name matching no column gets no COL_NUM, nor does any name when no table is given. A
        // column with col_num 0 falls back to its 1-based position, so a key on "B", the second
        // column, gives POS_NUM 1 and COL_NUM 2.
        for (std::size_t c = 0; table && c < table->size(); ++c)
            if ((*table)[c].name == names[i])
                number = "<COL_NUM>" + num((*table)[c].col_num ? (*table)[c].col_num : static_cast<int>(c + 1)) +
                         "</COL_NUM>";
        s += std::string("<") + item + "><POS_NUM>" + num(static_cast<int>(i + 1)) + "</POS_NUM><COL>" + number +
             "<NAME>" + names[i] + "</NAME></COL></" + item + ">";
    }
    return s;
}

// The declaration ends with a newline and two spaces before the root element.
const char* const declaration = "<?xml version=\"1.0\"?><ROWSET><ROW>\n  ";
const char* const closing = "</ROW></ROWSET>";

}  // namespace

// Does nothing when block_size is 0. Otherwise it stores the block size at 35, the master block at
// 54, the master length as two 32-bit halves at 58 and 62, and the job name NUL-terminated from
// 67. Byte 66 is left as it is.
void put_export_fields(bytes& out, const header_fields& f)
{
    if (f.block_size == 0)
        return;
    // A 10-character job name needs 78 bytes, for offsets 0 through 77.
    const std::size_t need = 67 + f.job_name.size() + 1;
    if (out.size() < need)
        throw std::invalid_argument("no room for the export's fields");
    put_u32be(out, 35, f.block_size);
    put_u32be(out, 54, f.master_block);
    put_u32be(out, 58, static_cast<std::uint32_t>(f.master_length >> 32));
    put_u32be(out, 62, static_cast<std::uint32_t>(f.master_length));
    std::copy(f.job_name.begin(), f.job_name.end(), out.begin() + 67);
    out[67 + f.job_name.size()] = 0;
}

bytes header(const header_fields& f)
{
    // At least 52 bytes so flags fits at 51, grown to hold the job name when export fields will be
    // written.
    std::size_t size = f.size < 52 ? 52 : f.size;
    if (f.block_size != 0)
        size = std::max(size, 67 + f.job_name.size() + 1);
    bytes out(size, 0);
    out[0] = f.major;
    out[1] = f.minor;
    put_u16be(out, 33, f.part);
    put_u16be(out, 39, f.charset_id);
    out[51] = f.flags;
    // Extra bytes beyond the size are dropped and cannot replace the version, part, charset or
    // flags bytes. put_export_fields still runs after them and can overwrite them.
    for (const auto& [at, v] : f.extra)
        if (at < out.size() && at != 0 && at != 1 && at != 33 && at != 34 && at != 39 && at != 40 && at != 51)
            out[at] = v;
    put_export_fields(out, f);
    return out;
}

// The lead byte alone sets the length: under 0x80 one byte, 110xxxxx two, 1110xxxx three, anything
// else four. Each later byte adds its low six bits, so C3 BC gives 0x03 << 6 | 0x3C = 0xFC.
bytes utf16be(const std::string& s)
{
    std::wstring wide;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        // A sequence cut off at the end throws instead of reading past the string.
        if (i + n > s.size())
            throw std::invalid_argument("cut UTF-8");
        for (std::size_t k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        wide.push_back(static_cast<wchar_t>(cp));
    }
    return ora_rows::utf16be(wide);
}

// Without chunks, the 4 prefix bytes come before the text. With chunks, each listed chunk takes
// the next size bytes of text, and a final kind-1 chunk carries what is left. For 10 bytes of text
// and one chunk {2, 4} this gives 02 01 FE 00 04 plus 4 bytes, then 01 FE 00 06 plus 6 bytes.
bytes stored_document(const std::string& xml, const document_form& form)
{
    const bytes text = form.utf16 ? utf16be(xml) : bytes(xml.begin(), xml.end());
    bytes out;
    if (form.chunks.empty()) {
        out.assign(form.prefix, form.prefix + 4);
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }
    std::size_t at = 0;
    auto put = [&](std::uint8_t kind, std::size_t size) {
        // The size has two bytes, and chunks must stay inside the text.
        if (size > 0xFFFF || at + size > text.size())
            throw std::invalid_argument("chunk beyond the text");
        // A kind-1 header is only 01 FE, while other kinds put their kind byte before 01 FE.
        if (kind == 1) {
            out.push_back(0x01);
            out.push_back(0xFE);
        } else {
            out.push_back(kind);
            out.push_back(0x01);
            out.push_back(0xFE);
        }
        append_u16be(out, static_cast<std::uint16_t>(size));
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    };
    for (const chunk& c : form.chunks)
        put(c.kind, c.size);
    // No trailing chunk when the listed chunks already cover the whole text.
    if (at < text.size())
        put(1, text.size() - at);
    return out;
}

namespace {

// Only these five characters change; every other byte is copied, so UTF-8 passes through
// untouched.
std::string xml_escaped(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += ch;
            break;
        }
    }
    return out;
}

}  // namespace

// COL_NUM, INTCOL_NUM and SEGCOL_NUM all carry the same number: col_num, or the 1-based position
// when it is 0. DEFLENGTH counts the default's bytes before escaping. CHARSETFORM is 2 only for
// charset 2000, and both charset tags are omitted when charsetid is 0.
std::string column_items(const std::vector<column>& columns, bool with_defaults)
{
    std::string s;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const column& c = columns[i];
        const int n = c.col_num ? c.col_num : static_cast<int>(i + 1);
        s += "<COL_LIST_ITEM><OBJ_NUM>1</OBJ_NUM><COL_NUM>" + num(n) + "</COL_NUM><INTCOL_NUM>" + num(n) +
             "</INTCOL_NUM><SEGCOL_NUM>" + num(n) + "</SEGCOL_NUM><PROPERTY>0</PROPERTY><NAME>" + c.name +
             "</NAME><TYPE_NUM>" + num(c.type_num) + "</TYPE_NUM><LENGTH>" + num(c.length) + "</LENGTH>";
        if (c.precision)
            s += "<PRECISION_NUM>" + num(*c.precision) + "</PRECISION_NUM>";
        if (c.scale)
            s += "<SCALE>" + num(*c.scale) + "</SCALE>";
        s += std::string("<NOT_NULL>") + (c.not_null ? "1" : "0") + "</NOT_NULL>";
        if (with_defaults && !c.default_val.empty())
            s += "<DEFLENGTH>" + num(static_cast<int>(c.default_val.size())) + "</DEFLENGTH><DEFAULT_VAL>" +
                 xml_escaped(c.default_val) + "</DEFAULT_VAL>";
        if (c.charsetid)
            s += "<CHARSETID>" + num(c.charsetid) + "</CHARSETID><CHARSETFORM>" +
                 (c.charsetid == 2000 ? "2" : "1") + "</CHARSETFORM>";
        s += "</COL_LIST_ITEM>";
    }
    return s;
}

// The stream document never carries defaults, and its VERS_MINOR keeps a trailing space.
std::string strmtable_doc(const std::string& owner, const std::string& name, const std::vector<column>& columns)
{
    return std::string(declaration) +
           "<STRMTABLE_T><VERS_MAJOR>1</VERS_MAJOR><VERS_MINOR>2 </VERS_MINOR><OWNER_NAME>" + owner +
           "</OWNER_NAME><NAME>" + name + "</NAME><COL_LIST>" + column_items(columns, false) +
           "</COL_LIST></STRMTABLE_T>" +
           closing;
}

// With keys_first, an empty CON0_LIST takes the column list's place and the list moves after the
// constraint lists. Foreign key column refs get no COL_NUM because no table is passed.
std::string table_doc(const std::string& owner, const std::string& name, const std::vector<column>& columns,
                      const std::vector<key>& keys, const std::vector<foreign_key>& fks, bool keys_first)
{
    const std::string column_list = "<COL_LIST>" + column_items(columns) + "</COL_LIST>";
    std::string s = std::string(declaration) + "<TABLE_T><VERS_MAJOR>2</VERS_MAJOR><VERS_MINOR>5 </VERS_MINOR>" +
                    schema_obj(owner, name) + (keys_first ? "<CON0_LIST/>" : column_list);
    if (!keys.empty()) {
        s += "<CON1_LIST>";
        for (const key& k : keys) {
            s += "<CON1_LIST_ITEM><OWNER_NUM>102</OWNER_NUM><NAME>" + k.name + "</NAME><CONTYPE>" + num(k.contype) +
                 "</CONTYPE><COL_LIST>" + col_refs(k.columns, "COL_LIST_ITEM", &columns) + "</COL_LIST><IND>" +
                 schema_obj(owner, k.name) + "</IND></CON1_LIST_ITEM>";
        }
        s += "</CON1_LIST>";
    }
    if (!fks.empty()) {
        s += "<CON2_LIST>";
        for (const foreign_key& fk : fks)
            s += "<CON2_LIST_ITEM><NAME>" + fk.name + "</NAME><CONTYPE>4</CONTYPE>" +
                 schema_obj(fk.ref_owner, fk.ref_table) + "<SRC_COL_LIST>" + col_refs(fk.src, "SRC_COL_LIST_ITEM") +
                 "</SRC_COL_LIST><TGT_COL_LIST>" + col_refs(fk.tgt, "TGT_COL_LIST_ITEM") +
                 "</TGT_COL_LIST></CON2_LIST_ITEM>";
        s += "</CON2_LIST>";
    }
    if (keys_first)
        s += column_list;
    return s + "</TABLE_T>" + closing;
}

// The column refs here are built without the table, so they carry positions and names only.
std::string constraint_doc(const std::string& owner, const std::string& table, const key& k)
{
    return std::string(declaration) + "<CONSTRAINT_T><VERS_MAJOR>1</VERS_MAJOR><OWNER_NAME>" + owner +
           "</OWNER_NAME><BASE_OBJ><OBJ_NUM>5</OBJ_NUM><OWNER_NAME>" + owner + "</OWNER_NAME><NAME>" + table +
           "</NAME></BASE_OBJ><CON1><OWNER_NUM>9</OWNER_NUM><NAME>" + k.name + "</NAME><CONTYPE>" + num(k.contype) +
           "</CONTYPE><COL_LIST>" + col_refs(k.columns, "COL_LIST_ITEM") + "</COL_LIST><IND><SCHEMA_OBJ><NAME>" +
           k.name + "</NAME></SCHEMA_OBJ></IND></CON1></CONSTRAINT_T>" + closing;
}

std::string ref_constraint_doc(const std::string& owner, const std::string& table, const foreign_key& fk)
{
    return std::string(declaration) + "<REF_CONSTRAINT_T><OWNER_NAME>" + owner + "</OWNER_NAME><BASE_OBJ><OWNER_NAME>" +
           owner + "</OWNER_NAME><NAME>" + table + "</NAME></BASE_OBJ><CON2><NAME>" + fk.name +
           "</NAME><CONTYPE>4</CONTYPE>" + schema_obj(fk.ref_owner, fk.ref_table) + "<SRC_COL_LIST>" +
           col_refs(fk.src, "SRC_COL_LIST_ITEM") + "</SRC_COL_LIST><TGT_COL_LIST>" +
           col_refs(fk.tgt, "TGT_COL_LIST_ITEM") + "</TGT_COL_LIST></CON2></REF_CONSTRAINT_T>" + closing;
}

// Has no ROWSET or ROW wrapper and no newline after the declaration.
std::string other_doc(const std::string& body)
{
    return "<?xml version=\"1.0\"?><OTHER>" + body + "</OTHER>";
}

// Lengths under 0xFE take one byte, and 0xFE through 0xFFFF take FE plus two big-endian bytes, so
// a 300-byte value starts FE 01 2C. A longer value throws.
bytes value(const bytes& v)
{
    bytes out;
    if (v.size() >= 0xFE) {
        if (v.size() > 0xFFFF)
            throw std::invalid_argument("value too long");
        out.push_back(0xFE);
        append_u16be(out, static_cast<std::uint16_t>(v.size()));
    } else {
        out.push_back(static_cast<std::uint8_t>(v.size()));
    }
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// FF can never be a one-byte length, since 0xFE and up always use the FE form.
bytes null_value() { return bytes{0xFF}; }

// Layout is marker, a 2-byte total length counting all of out, a field-count byte, the values,
// then tail. A negative field_count uses the number of values. A single value "A" gives marker 00
// 06 01 01 41.
bytes record(const std::vector<bytes>& values, int field_count, std::uint8_t marker, const bytes& tail)
{
    bytes out{marker, 0, 0};
    out.push_back(static_cast<std::uint8_t>(field_count < 0 ? values.size() : static_cast<std::size_t>(field_count)));
    for (const bytes& v : values)
        out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), tail.begin(), tail.end());
    // The total length has to fit the two bytes patched in below.
    if (out.size() > 0xFFFF)
        throw std::invalid_argument("record too long");
    put_u16be(out, 1, static_cast<std::uint16_t>(out.size()));
    return out;
}

// Gives the same 04 01 FE plus 2-byte size framing master_rows builds for its CLOB.
bytes inline_lob(const bytes& value)
{
    bytes out = {0x04, 0x01, 0xFE, static_cast<std::uint8_t>(value.size() >> 8),
                 static_cast<std::uint8_t>(value.size() & 0xFF)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Unlike record, there is no length field: marker, count, values, then the LOB bytes.
bytes lob_record(std::uint8_t marker, const std::vector<bytes>& values, const bytes& lob_bytes, int field_count)
{
    bytes out{marker};
    out.push_back(static_cast<std::uint8_t>(field_count < 0 ? values.size() : static_cast<std::size_t>(field_count)));
    for (const bytes& v : values)
        out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), lob_bytes.begin(), lob_bytes.end());
    return out;
}

// The header is written first, so every offset returned later counts from the start of the file.
writer::writer(const header_fields& fields) : out(header(fields)) {}

// Returns where the stored document starts and, when end is given, stores where it stops.
std::int64_t writer::document(const std::string& xml, const document_form& form, std::int64_t* end)
{
    const std::int64_t at = offset();
    const bytes stored = stored_document(xml, form);
    out.insert(out.end(), stored.begin(), stored.end());
    if (end)
        *end = offset();
    return at;
}

std::int64_t writer::zeros(std::size_t count)
{
    const std::int64_t at = offset();
    out.insert(out.end(), count, 0);
    return at;
}

std::int64_t writer::raw(const bytes& b)
{
    const std::int64_t at = offset();
    out.insert(out.end(), b.begin(), b.end());
    return at;
}

bool writer::write_file(const std::string& path) const
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // False if opening or writing the file failed.
    return static_cast<bool>(f);
}

namespace {

// size is raised to at least one block, and the job name is the quoted master owner and name
// joined by a dot.
header_fields export_header(std::uint32_t block_size, header_fields f)
{
    f.block_size = block_size;
    f.size = std::max<std::size_t>(f.size, block_size);
    f.job_name = std::string("\"") + export_writer::master_owner + "\".\"" + export_writer::master_name + "\"";
    return f;
}

// A text value in the dump's character set (AL32UTF8 in the writer's
// header), NULL when empty.
bytes text_value(const std::string& utf8)
{
    // Empty text becomes a NULL, so no zero-length text value is ever written.
    if (utf8.empty())
        return null_value();
    return value(bytes(utf8.begin(), utf8.end()));
}

bytes number_value(std::int64_t v) { return value(ora_rows::number(std::to_string(v))); }

}  // namespace

// w is built from fields after export_header filled it. The block size check runs only after that,
// so 1000 throws while 1024 passes, because 1024 & 1023 is 0.
export_writer::export_writer(std::uint32_t block_size, const header_fields& header)
    : block(block_size), fields(export_header(block_size, header)), w(fields)
{
    if (block_size < 512 || (block_size & (block_size - 1)) != 0)
        throw std::invalid_argument("a block size is a power of two from 512");
    pad_to_block();
}

void export_writer::pad_to_block()
{
    // With a 4096-byte block and offset 5000, over is 904, so 3192 zeros bring the offset to 8192.
    const std::int64_t over = w.offset() % block;
    if (over != 0)
        w.zeros(static_cast<std::size_t>(block - over));
}

export_writer::unit export_writer::stream_unit(const std::string& owner, const std::string& name,
                                               const std::vector<column>& columns, const std::vector<bytes>& rows)
{
    unit u;
    const bytes block_header{0xFF, 0xFF, 0x24, 0x24, 0x0A};
    // When the writer is block-aligned, start is a block boundary, which master() relies on to
    // turn it into a block number.
    u.start = w.raw(block_header);
    // The prefix's last two bytes begin the next block, as the export
    // writes them.
    w.zeros(block - block_header.size() - 2);
    u.document = w.document(strmtable_doc(owner, name, columns));
    // rows and rows_end bracket the row bytes only, without the padding that follows.
    u.rows = w.offset();
    for (const bytes& r : rows)
        w.raw(r);
    u.rows_end = w.offset();
    pad_to_block();
    u.end = w.offset();
    return u;
}

export_writer::unit export_writer::table(const export_table& t)
{
    // A table without data writes nothing and returns an empty unit, but master_rows still lists
    // it.
    if (!t.has_data)
        return unit();
    return stream_unit(t.owner, t.name, t.columns, t.rows);
}

// These eight columns match every master row: seven in-row values followed by the XML_CLOB LOB.
std::vector<column> export_writer::master_columns()
{
    return {
        {"PROCESS_ORDER", 2, 22, {}, {}},
        {"OBJECT_TYPE", 1, 30, {}, {}, 873},
        {"OBJECT_SCHEMA", 1, 128, {}, {}, 873},
        {"OBJECT_NAME", 1, 128, {}, {}, 873},
        {"PARTITION_NAME", 1, 128, {}, {}, 873},
        {"SUBPARTITION_NAME", 1, 128, {}, {}, 873},
        {"COMPLETED_ROWS", 2, 22, {}, {}},
        {"XML_CLOB", 112, 4000, {}, {}, 873},
    };
}

std::vector<bytes> export_writer::master_rows(const std::vector<export_table>& tables,
                                              const std::map<std::string, std::vector<table_data_row>>& table_data)
{
    std::vector<bytes> rows;
    // A table's TABLE row and all of its TABLE_DATA rows share one order number, which goes up by
    // one for each table.
    std::int64_t order = 1;
    for (const export_table& t : tables) {
        // The TABLE row: the in-row values, then the CLOB as the last LOB
        // (flag 04), 01 FE and a 2-byte size.
        const bytes doc = utf16be(table_doc(t.owner, t.name, t.columns, t.keys, {}, t.keys_first));
        if (doc.size() > 0xFFFF)
            throw std::invalid_argument("document too long");
        bytes lob{0x04, 0x01, 0xFE, static_cast<std::uint8_t>(doc.size() >> 8),
                  static_cast<std::uint8_t>(doc.size() & 0xFF)};
        lob.insert(lob.end(), doc.begin(), doc.end());
        rows.push_back(lob_record(0x08,
                                  {number_value(order), text_value("TABLE"), text_value(t.owner),
                                   text_value(t.name), null_value(), null_value(), null_value()},
                                  lob));
        // An explicit completed_rows wins; otherwise it is the number of rows when the table has
        // data, and 0 when it does not.
        const std::int64_t completed =
            t.completed_rows ? *t.completed_rows : static_cast<std::int64_t>(t.has_data ? t.rows.size() : 0);
        // The map is keyed by "owner.name". A listed table gets one TABLE_DATA row per entry, with
        // that entry's partition name and NULL where no count is given.
        const auto listed = table_data.find(t.owner + "." + t.name);
        if (listed == table_data.end()) {
            rows.push_back(record({number_value(order), text_value("TABLE_DATA"), text_value(t.owner),
                                   text_value(t.name), null_value(), null_value(), number_value(completed)}));
        } else {
            for (const table_data_row& d : listed->second)
                rows.push_back(record({number_value(order), text_value("TABLE_DATA"), text_value(t.owner),
                                       text_value(t.name), text_value(d.partition), null_value(),
                                       d.completed_rows ? number_value(*d.completed_rows) : null_value()}));
        }
        ++order;
    }
    return rows;
}

export_writer::unit export_writer::master(const std::vector<export_table>& tables)
{
    const unit u = stream_unit(master_owner, master_name, master_columns(), master_rows(tables, table_data));
    // The block number is 1-based: a unit starting at 8192 with 4096-byte blocks is block 3. The
    // length runs from the unit's block header to its last row, without padding. Patching the
    // header here needs the unit written first, so master() comes after the tables.
    fields.master_block = static_cast<std::uint32_t>(u.start / block + 1);
    fields.master_length = static_cast<std::uint64_t>(u.rows_end - u.start);
    put_export_fields(w.data(), fields);
    return u;
}

// Pads, then writes the current header fields, sized copy_block or one block, with byte 50 set to
// 0xC2. In the first header it then zeroes the master block and length at 54 to 65 and sets byte
// 50 to 0x42.
std::int64_t export_writer::header_copy(std::uint32_t copy_block)
{
    pad_to_block();
    bytes copy = header(fields);
    copy[50] = 0xC2;
    copy.resize(copy_block != 0 ? copy_block : block, 0);
    const std::int64_t at = w.raw(copy);
    bytes& out = w.data();
    std::fill(out.begin() + 54, out.begin() + 66, std::uint8_t(0));
    out[50] = 0x42;
    return at;
}

// Uses default header fields and writes no header copy.
bytes export_writer::whole(const std::vector<export_table>& tables, std::uint32_t block_size)
{
    export_writer e(block_size);
    for (const export_table& t : tables)
        e.table(t);
    e.master(tables);
    return e.data();
}

// A batch size of 0 becomes 1, so every append flushes. The reservation is capped at 16 MiB. If
// open fails, fd is -1 and good is false, but appends are still accepted, starting with the
// header.
file_writer::file_writer(const std::string& path, const header_fields& fields, std::size_t batch_size)
    : batch(batch_size ? batch_size : 1)
{
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    good = fd >= 0;
    pending.reserve(std::min<std::size_t>(batch, std::size_t(1) << 24));
    raw(header(fields));
}

file_writer::~file_writer() { close(); }

// With no descriptor and bytes pending, flush fails. EINTR is retried, and a zero or failed write
// stops the loop. written grows by the full pending size even on failure, so offsets keep counting
// every appended byte.
void file_writer::flush()
{
    const std::uint8_t* p = pending.data();
    std::size_t left = pending.size();
    if (fd < 0 && left > 0)
        good = false;
    while (good && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            good = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    written += static_cast<std::int64_t>(pending.size());
    pending.clear();
}

std::int64_t file_writer::raw(const std::uint8_t* data, std::size_t count)
{
    const std::int64_t at = offset();
    pending.insert(pending.end(), data, data + count);
    // Flushes once pending reaches the batch, so a single append larger than the batch goes out
    // whole.
    if (pending.size() >= batch)
        flush();
    return at;
}

std::int64_t file_writer::zeros(std::size_t count)
{
    const std::int64_t at = offset();
    pending.insert(pending.end(), count, 0);
    if (pending.size() >= batch)
        flush();
    return at;
}

std::int64_t file_writer::document(const std::string& xml, const document_form& form, std::int64_t* end)
{
    const std::int64_t at = raw(stored_document(xml, form));
    if (end)
        *end = offset();
    return at;
}

bool file_writer::close()
{
    // After an earlier close this fails on any byte appended since.
    flush();
    // fd becomes -1 afterwards, so the destructor's close does not close the descriptor again; the
    // result is false if any open, write or close failed.
    if (fd >= 0 && ::close(fd) != 0)
        good = false;
    fd = -1;
    return good;
}

}  // namespace ora_pump
