#pragma once
// Escaping of the texts that go into the grid widget's cell list, where ";" separates
// cells and "|" rows: a name carrying either would split its cell. Stand-in until the
// GUI framework offers the helper; the grid widget reads "\;" "\|" and "\\" back.
#include <QString>

namespace KvQSTBGuideCells {

inline QString escape(QString text) {
    text.replace('\\', "\\\\").replace(';', "\\;").replace('|', "\\|");
    return text;
}

}  // namespace KvQSTBGuideCells
