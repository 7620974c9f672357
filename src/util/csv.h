// CSV for spreadsheets, the one writer of every CSV the programs make (the
// converter's --report, keldramo-check --list --format=csv).
//
// - Rows end in CR LF, as RFC 4180 and spreadsheets expect.
// - Texts are UTF-8: a stored text is translated from code page 437, its
//   control bytes as their DOS glyphs, as a UTF-8 terminal shows it.
// - A cell holding a comma, a quote, a CR or a LF is quoted, its quotes
//   doubled (RFC 4180).
// - A cell beginning with '=', '+', '-', '@', a tab or a CR would be taken
//   for a formula by a spreadsheet: it gets a leading "'", which makes the
//   spreadsheet show it as text. A whole integer ("-5") is no formula and is
//   left as it is, so that numbers stay numbers.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace keldramo {

// One cell, `text` being UTF-8 already: guarded, then quoted where needed.
std::string csv_cell(std::string_view text);

// One row of cells, each a stored (code page 437) text or a text of the
// program's own in ASCII, with its CR LF.
std::string csv_row(std::span<const std::string_view> stored_cells);

}  // namespace keldramo
