// Small classic dumps of every generation the reader tells apart (7, 8.0.6,
// 8.1.7, 9, 10 and 12): a table of every kind of column the row decoders
// tell apart, with its index and key, and a plain second table; rows of
// ordinary values, edge values and NULLs. Small enough for every offset to
// be mutated, as the hostile-dump tests and the fuzz seeds do.
#pragma once

#include "ora_dump_writer_rows.h"

namespace ora_rows {

struct generation {
    const char* name;
    const char* header_token;
    int gen;  // 7, 8, 9 or 10
    int minor = 0;
    int patch = 0;
};

extern const generation generations[6];

// row_markers false: the rows of the plain table end with no 00 00, as
// exports whose field descriptions give a skip flag other than 0 may write
// them (that table's description then gives 1); the rows of the table
// whose LOB values follow them keep the two bytes before those values.
bytes dump_of(const generation& g, bool row_markers = true);

}  // namespace ora_rows
