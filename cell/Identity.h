// cell/Identity.h - which cell of the device this process runs on.
//
// The local cell's id, type and product come from the environment ("CELLID",
// "CELLTYPE", "PRODUCT"), else the host files ("/etc/cellid", "/etc/celltype",
// "/etc/product"), else the defaults 42 and "generic", on first demand; they
// are then kept in the process's Cell::Status. Per-cell paths put a cell's id
// in front of a name; cell 0 stands for the local cell.
//
//   Zun::U16 const here = Cell::cellId();
//   Zun::String8 p = Cell::path("sys/status", 0);        // "cell/<here>/sys/status"
//   Zun::String8 m = Cell::mountpath("sys/status", 3);   // "cell/3*/sys/status"
#pragma once

#include <cell/Cell.h>

namespace Cell {

// Each raises what the readers of Cell::Status raise, and Zun::RangeException when the process's directory
// holds something other than a Cell::Status under "cell".
CELL_EXPORT Zun::U16 cellId();
CELL_EXPORT Zun::String8 cellType();
CELL_EXPORT Zun::String8 product();

// "cell/<id>/<name>" and "cell/<id>*/<name>"; a null name is the empty text.
CELL_EXPORT Zun::String8 path(char const* name, unsigned cell);
CELL_EXPORT Zun::String8 mountpath(char const* name, unsigned cell);

}  // namespace Cell
