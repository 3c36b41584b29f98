/*
 * Reads a table's field descriptions for the version-7 row decoder: each entry refines the schema
 * column at its index, and 16 more bytes are skipped when an entry has code 871.
 */
#include "ora_dump_reader_th_7.h"

#include "ora_dump_stream.h"
#include "tk_logger.h"

ora_dump_reader_th_7::ora_dump_reader_th_7()
{
    m_skip_blob_flag = initial_skip_flag();
}

void ora_dump_reader_th_7::skip_field_description(ora_dump_stream& stream, udb_schema& schema, std::int64_t end_pos)
{
    TK_TRACE(2, "ora_dump_reader_th_7::skip_field_description");
    m_end_pos = end_pos;
    std::vector<field_entry> entries = read_entries(stream, false, false);
    for (std::size_t i = 0; i < entries.size(); ++i)
        refine_unknown(schema, i, entries[i].code, entries[i].size);
    for (const field_entry& e : entries)
        if (e.code == 871) {
            // Skipped at most once, however many entries carry that code.
            skip(stream, 16);
            break;
        }
}
