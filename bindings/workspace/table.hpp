#pragma once

#include <string>

#include "workspace/item_table.hpp"

namespace pelmora::bind {

// Reads the item table file with pandas.read_csv (default options: the table means exactly what
// pandas makes of it) and turns the columns the loader reads into a core table, once. The
// reader's errors (FileNotFoundError, its parser errors) propagate; KeyError('Type') when the
// table lacks that column.
ItemTable readItemTable(const std::string& file);

}  // namespace pelmora::bind
