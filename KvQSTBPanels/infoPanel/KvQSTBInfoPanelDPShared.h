#pragma once
// What the information-bar provider's source files share: the settings, the proxy, the
// GUI database, the box clock's time, and the making safe of broadcast texts.
#include <QString>

#include "KvQGUIValueText.h"

class KvQSTBDatabase;
class KvQSTBProxy;
class KvQSTBSettingsAccess;

namespace infodp {

KvQSTBSettingsAccess* settings();
KvQSTBProxy* proxy();
KvQSTBDatabase& db();
qint64 nowSecs();                // seconds since 1970 on the box clock
QString clockText(qint64 secs);  // local "hh:mm"
// A description made safe line by line: its line breaks stay, nothing else splits it.
QString textCell(const QString& text);

}  // namespace infodp
