// Internal to the table reader: read_table_text with the size of its smallest piece given, so
// that the tests can cut small texts into many pieces and see which path was taken. The
// contract is read_table_text's (table.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "table/table.h"

namespace icsaddle {

// read_table_text_in_pieces: read_table_text, with the rows after the first data row cut into
// min(threads, their bytes / piece_bytes) pieces when that is 2 or more and the text allows it.
// *pieces (when not null): the number of pieces read in parallel, 1 for the serial path.
TableReport read_table_text_in_pieces(std::string_view text, const std::string& name,
                                      const TableOptions& options, std::size_t piece_bytes,
                                      TableSample* table, int* pieces);

}  // namespace icsaddle
